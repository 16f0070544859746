/*
 * Prepares the folders, services and main window when the shell runs its setup hook. The local
 * data folder's parent is made with ordinary permissions, then the data folder and its profiles
 * folder are made private; any folder problem ends start-up. The session service is then opened
 * from the configured gateway, and its result, success or error code, goes into the DesktopRuntime
 * with the native integrations before the window is built and hooked to stop or pause those
 * integrations.
 */
#include "setup.hpp"

#include <sys/stat.h>

#include <memory>
#include <string_view>
#include <system_error>

#include "app_context.hpp"
#include "configuration.hpp"
#include "desktop_runtime.hpp"
#include "gateway/transport.hpp"
#include "integrations/native_integrations.hpp"
#include "platform/linux/libnotify_notifications.hpp"
#include "platform/linux/pulse_audio_host.hpp"
#include "platform/linux/secret_service_keychain.hpp"
#include "platform/linux/xdg_attachment_platform.hpp"
#include "session/session_service.hpp"
#include "session/vault/private_directory.hpp"
#include "window_policy.hpp"

namespace tamzo {
namespace {

// Checked at compile time: the notification component's desktop entry name must equal the
// application identifier.
static_assert(std::string_view(platform::libnotify_desktop_entry) == application_identifier,
              "notifications name the desktop entry, which is named after the application");

constexpr const char* invalid_data_directory = "invalid application data directory";
constexpr const char* profiles_folder_name = "native-session-profiles";

// The gateway transport of this run and the session service of its origin's
// profile, or the code that prevented either.
Result<std::shared_ptr<session::SessionService>> open_session(const std::filesystem::path& configuration_folder,
                                                              const std::filesystem::path& profiles_folder) {
  auto transport = configuration::configured_transport(configuration_folder);
  if (!transport) return transport.error();
  // Each gateway origin gets its own profile folder, named by the origin's profile id, under the
  // private profiles folder.
  auto profile = profiles_folder / (*transport)->origin().profile_id();
  session::SessionService::Options options;
  options.keychain = std::make_shared<platform::SecretServiceKeychain>();
  auto service = session::SessionService::open(*std::move(transport), profile, std::move(options));
  if (!service) return service.error();
  return *std::move(service);
}

}  // namespace

std::optional<shell::Failure> setup(shell::Application& app) {
  auto local_data = app.local_data_folder();
  if (!local_data) return shell::Failure{"could not resolve the local data folder"};

  auto parent = local_data->parent_path();
  // A root path is its own parent: for "/" the parent is "/" too, and start-up stops.
  if (parent.empty() || parent == *local_data) return shell::Failure{invalid_data_directory};
  std::error_code error;
  // create_directories also makes any missing ancestors, with the default permissions; only the
  // data folder and its profiles folder below it are made private.
  std::filesystem::create_directories(parent, error);
  if (error) return shell::Failure{error.message()};

  if (auto failure = session::vault::create_private_directory(*local_data)) return shell::Failure{failure->message};
  struct stat status {};
  if (::lstat(local_data->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return shell::Failure{invalid_data_directory};
  }
  auto profiles = *local_data / profiles_folder_name;
  if (auto failure = session::vault::create_private_directory(profiles)) return shell::Failure{failure->message};

  auto configuration = app.configuration_folder();
  if (!configuration) return shell::Failure{"could not resolve the configuration folder"};

  // A gateway or profile that cannot be used is not fatal: its code is kept
  // for the commands to answer, and the window still opens.
  auto session = open_session(*configuration, profiles);

  // libnotify runs on a thread of its own, so a notification server that
  // stops answering never holds the window.
  app.use_notifications(std::make_shared<platform::LibnotifyNotifications>(app.context().product_name));

  integrations::voice::Microphone::Options microphone;
  microphone.host = std::make_shared<platform::PulseAudioHost>();
  auto integrations = integrations::NativeIntegrations::create(std::move(microphone),
                                                               std::make_shared<platform::XdgAttachmentPlatform>());
  // The runtime keeps the integrations and the session result, an error code included, for the
  // commands to use.
  app.state().manage(std::make_shared<DesktopRuntime>(DesktopRuntime{integrations, std::move(session)}));

  auto built = app.create_window(shell::WindowConfig{
      .label = std::string(main_window_label),
      .url = local_document_url,
      .title = std::string(product_name),
      .width = 1080,
      .height = 760,
      .min_width = 360,
      .min_height = 480,
  });
  // A window that cannot be built ends start-up with the shell's own failure message.
  if (auto* failure = std::get_if<shell::Failure>(&built)) return *failure;
  auto window = std::get<std::shared_ptr<shell::Window>>(std::move(built));

  // The hook holds its own copy of the integrations pointer, so they outlive this function;
  // destroying the window stops them, and losing focus cancels any microphone use.
  app.on_window_event(window, [integrations](shell::WindowEvent event) {
    switch (event) {
      case shell::WindowEvent::destroyed:
        integrations->stop();
        break;
      case shell::WindowEvent::focus_lost:
        integrations->cancel_microphone();
        break;
      case shell::WindowEvent::focus_gained:
        break;
    }
  });
  return std::nullopt;
}

}  // namespace tamzo
