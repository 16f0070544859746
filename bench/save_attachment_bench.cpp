// Saving a 25 MiB attachment: `SavedFiles::save` fetching it from the gateway
// double over HTTPS, checking it, writing it into a folder and flushing it to
// the device, against `sha256sum`, `cp` and `sync` of the same bytes already
// on disk, in the same folder, run alternately. Prints the median of each and
// the ratio ours/baseline (goal: at most 1.5), the same for CPU time (which a
// busy machine distorts less than wall time), and the gateway call and the
// write each timed alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "auth_routes.hpp"
#include "gateway/transport.hpp"
#include "gateway_double.hpp"
#include "integrations/files/attachment_request.hpp"
#include "integrations/files/saved_files.hpp"
#include "media_assets.hpp"
#include "runtime/runtime.hpp"
#include "session/session_service.hpp"
#include "trusted_origin.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tamzo;

constexpr int rounds = 7;
constexpr std::size_t attachment_bytes = 26'214'400;

class MemoryKeychain : public session::vault::Keychain {
 public:
  Result<void> save(std::string_view account, std::string_view data) override {
    std::lock_guard lock(mutex_);
    items_[std::string(account)] = data;
    return {};
  }
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(std::string(account));
    if (found == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Result<void> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    items_.erase(std::string(account));
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

class FolderPlatform : public integrations::files::AttachmentPlatform {
 public:
  explicit FolderPlatform(fs::path folder) : folder_(std::move(folder)) {}
  std::optional<fs::path> downloads_folder() const override { return folder_; }
  std::optional<fs::path> home_folder() const override { return std::nullopt; }
  fs::path temporary_folder() const override { return folder_; }
  Result<void> open_viewer(const fs::path&) override { return {}; }

 private:
  fs::path folder_;
};

// Runs `sh -c script` and fails the benchmark when it fails.
void shell(const std::string& script) {
  const int status = std::system(script.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + script);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// CPU seconds (user + system) used so far by this process, or by the
// children it waited for.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "tamzo-bench-save-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);

  // A PDF signature and random bytes, so that nothing compresses them.
  std::string content = "%PDF-1.7\n";
  std::mt19937_64 random(7);
  while (content.size() < attachment_bytes) content.push_back(static_cast<char>(random()));
  content.resize(attachment_bytes);
  const fs::path source = root / "source.pdf";
  std::ofstream(source, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  testing::GatewayDouble gateway;
  testing::AuthRoutes auth(gateway, {{"bench@tamzo.test", "bench-password", "bench"}});
  testing::MediaAssets assets(auth);
  assets.add("asset-big", {"chat-1", "application/pdf", content});

  int status = 0;
  {
    runtime::Runtime runtime(4, 2);
    auto transport = gateway::Transport::from_configuration(*origin::parse_origin(gateway.origin()), gateway.ca_file());
    session::SessionService::Options options;
    options.keychain = std::make_shared<MemoryKeychain>();
    auto service = *session::SessionService::open(std::move(*transport), root / "profile", options);
    gateway::GatewayRequest login;
    login.operation = gateway::Operation::login;
    login.body = json::Json{{"identifier", "bench@tamzo.test"}, {"password", "bench-password"}};
    if (!runtime.block_on(service->request(std::move(login)))) return 1;

    auto scope = runtime.block_on(service->scope());
    if (!scope) return 1;
    integrations::files::SavedFiles files(std::make_shared<FolderPlatform>(downloads));
    std::vector<double> ours_ms, baseline_ms, fetch_ms, write_ms, ours_cpu_ms, baseline_cpu_ms;
    const auto elapsed_ms = [](Clock::time_point since) {
      return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    };
    for (int round = 0; round <= rounds; ++round) {
      const auto copy = downloads / "copy.pdf";
      const auto baseline_started = Clock::now();
      const double children_cpu = cpu_seconds(RUSAGE_CHILDREN);
      shell("sha256sum " + quoted(source) + " >/dev/null && cp " + quoted(source) + " " + quoted(copy) + " && sync " +
            quoted(copy));
      const double baseline = std::chrono::duration<double, std::milli>(Clock::now() - baseline_started).count();
      const double baseline_cpu = (cpu_seconds(RUSAGE_CHILDREN) - children_cpu) * 1000;
      fs::remove(copy);

      const auto ours_started = Clock::now();
      const double own_cpu = cpu_seconds(RUSAGE_SELF);
      auto saved =
          runtime.block_on(files.save(service, {"asset-big", "chat-1", "big.pdf"}, runtime.blocking_executor()));
      const double ours = std::chrono::duration<double, std::milli>(Clock::now() - ours_started).count();
      // The gateway double serves from this process: its share is counted too.
      const double ours_cpu = (cpu_seconds(RUSAGE_SELF) - own_cpu) * 1000;
      if (!saved) {
        std::fprintf(stderr, "save failed: %s\n", std::string(saved.error().code()).c_str());
        status = 1;
        break;
      }
      fs::remove(downloads / saved->filename);

      // Where the time goes: the gateway call alone (transport, the body
      // read into memory), then the write alone (file, digest, flush).
      const auto fetch_started = Clock::now();
      gateway::GatewayRequest fetch;
      fetch.operation = gateway::Operation::media_fetch;
      fetch.params = {{"asset_id", "asset-big"}};
      fetch.query = {{"conversation_id", "chat-1"}, {"purpose", "message_attachment"}};
      auto fetched = runtime.block_on(service->request(std::move(fetch)));
      const double fetch_time = elapsed_ms(fetch_started);
      if (!fetched || !fetched->success()) {
        std::fprintf(stderr, "media_fetch failed\n");
        status = 1;
        break;
      }
      auto fetched_content = integrations::files::attachment_content(*fetched);
      if (!fetched_content || *fetched_content != content) {
        std::fprintf(stderr, "the fetched content differs\n");
        status = 1;
        break;
      }
      fetched_content.reset();
      const auto write_started = Clock::now();
      auto written = integrations::files::write_attachment(downloads, "big.pdf", content, *scope);
      const double write = elapsed_ms(write_started);
      if (!written) {
        std::fprintf(stderr, "write failed\n");
        status = 1;
        break;
      }
      fs::remove(written->path);

      // The first round warms the connection and the page cache.
      if (round == 0) continue;
      ours_ms.push_back(ours);
      baseline_ms.push_back(baseline);
      ours_cpu_ms.push_back(ours_cpu);
      baseline_cpu_ms.push_back(baseline_cpu);
      fetch_ms.push_back(fetch_time);
      write_ms.push_back(write);
    }
    if (status == 0) {
      const double ours = median(ours_ms);
      const double baseline = median(baseline_ms);
      std::printf("bench_save_attachment: 25 MiB, median of %d rounds\n", rounds);
      std::printf("save_attachment %8.1f ms   sha256sum + cp + sync %8.1f ms   ratio %.2f (goal <= 1.5)\n", ours,
                  baseline, ours / baseline);
      std::printf("  CPU time: save_attachment %8.1f ms (with the double's)   baseline %8.1f ms   ratio %.2f\n",
                  median(ours_cpu_ms), median(baseline_cpu_ms), median(ours_cpu_ms) / median(baseline_cpu_ms));
      std::printf("  alone: media_fetch %8.1f ms   write_attachment %8.1f ms (wall)\n", median(fetch_ms),
                  median(write_ms));
    }
    runtime.stop();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
