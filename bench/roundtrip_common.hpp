#pragma once

// Shared by the two round-trip programs: the page-side loop that both run
// through the same host script, so that the app and the bare program are
// measured by the same code.

#include <string>

namespace tamzo::bench {

inline constexpr int roundtrip_calls = 2'000;
inline constexpr int roundtrip_warm_up = 200;

// Defines `measure(command, args)`: `roundtrip_calls` sequential calls through
// window.__HOST__.core.invoke, resolving to {mean}: milliseconds per call over
// the whole run (the page's clock ticks in whole milliseconds, too coarse for
// one call), and
// `report(line)`, which hands one line of figures to the native side (the
// command "bench_report" in both programs), and `go()`, which resolves once
// the driver has written a line to the program's standard input (the command
// "bench_go"), so that the driver can take the two programs' rounds in turn.
// A call that fails ends the probe with that failure.
inline std::string roundtrip_script() {
  return R"JS(
    const invoke = window.__HOST__.core.invoke;
    const calls = )JS" +
         std::to_string(roundtrip_calls) + R"JS(;
    const warmUp = )JS" +
         std::to_string(roundtrip_warm_up) + R"JS(;
    const measure = async (command, args) => {
      for (let i = 0; i < warmUp; i++) await invoke(command, args);
      const started = performance.now();
      for (let i = 0; i < calls; i++) await invoke(command, args);
      return { mean: (performance.now() - started) / calls };
    };
    const report = (line) => invoke("bench_report", { line });
    const go = () => invoke("bench_go", {});
    const figure = (name, f) => `${name}=${f.mean.toFixed(4)}`;
  )JS";
}

}  // namespace tamzo::bench
