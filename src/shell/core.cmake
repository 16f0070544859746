# The shell's own interface (no toolkit) and the window trust policy: plain
# code that the layers below the shell use too, so it lives in tamzo_core
# whether or not the GUI is built.
target_sources(tamzo_core PRIVATE
  shell/channel.cpp
  shell/folders.cpp
  window_policy.cpp)
