# The shell's own interface (no toolkit), the queue of frames on their way to
# a page, the window trust policy and the decoding of command arguments: plain
# code that the layers below the shell
# and the fuzzers use too, so it lives in tamzo_core whether or not the GUI is
# built.
target_sources(tamzo_core PRIVATE
  bridge_arguments.cpp
  shell/argument_reader.cpp
  shell/channel.cpp
  shell/folders.cpp
  shell/module_graph.cpp
  shell/page_outbox.cpp
  shell/web_engine.cpp
  window_policy.cpp)
