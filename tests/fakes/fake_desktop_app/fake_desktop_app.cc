// A stand-in desktop application: serves the desktop RPC service on
// 127.0.0.1 (an ephemeral port), publishes its "windowsapp" discovery record,
// answers as told, records every call and exits once asked to shut down.
//
//   fake_desktop_app [--active | ""] [--discovery-dir <Windows folder>]
//                    [--calls <host file>] [--version V] [--query-ok]
//                    [--query-force] [--was-active] [--delay-ms N]
//                    [--fail <Method>]... [--linger-until <Windows file>]
//
// Started by the updater it gets "--active" or nothing (or one empty
// argument); it then answers as the machine's script says and records its
// start and every call in the machine's journal (script.h). Tests that start
// it themselves may give answers as flags instead; the script wins over them.
//
// --discovery-dir: the folder of the record. Default: the DataDir value of
//   the running user's discovery key; without one, the user's discovery folder
//   as the updater computes it (<APPDATA>\<DataFolderName>\ServiceDiscovery),
//   written as that DataDir value, as the application registers itself.
// --calls: each call also appends {"method":"<Method>","request":{...}} as
//   one JSON line to this host file (the request in protobuf's JSON form).
// --delay-ms: every call waits this long before it answers.
// --fail: that method answers with status INTERNAL "told to fail".
// --linger-until: after Shutdown, the process ends only once this file
//   exists (looked for every 10 ms): until then its image stays in use, as
//   an application that answered goes on holding its files for a while.
// On Shutdown it answers, removes its record and exits with code 0.
// Startup failures are written to standard error; the exit code is then 2.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_desktop_app/script.h"
#include "pkg/process/servicediscovery/servicediscovery.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/win32_error.h"
#include "release-fixture/client_build.h"
#include "simcontrol/machine.h"
#include "update/windows/zarvoupdate/users/windowsuser.h"
#include "whitelabels/current.h"
#include "windowsapp.grpc.pb.h"

namespace {

namespace script = fakes::desktop_app;

// What the application answers.
struct Answers {
  std::string version;  // empty: the stamped version, else "1.0.0.0"
  bool query_ok = false;
  bool query_force = false;
  bool was_active = false;
  int delay_ms = 0;
  std::set<std::string> fail;
};

struct Options {
  std::string discovery_dir;
  std::string calls;
  std::string linger_until;
  Answers answers;
  std::vector<std::string> args;
  bool active = false;
};

// Who runs this process, for the journal and the script's user entries.
struct Self {
  std::string user;
  std::string sid;
  std::int64_t pid = 0;
  std::string stamped_version;  // empty when the image carries none
};

// The keys of `entry` that the script sets, over `answers`.
void Overlay(const nlohmann::json& entry, Answers& answers) {
  if (!entry.is_object()) throw std::invalid_argument("an entry is not an object");
  if (entry.contains("version")) answers.version = entry.at("version").get<std::string>();
  if (entry.contains("query_ok")) answers.query_ok = entry.at("query_ok").get<bool>();
  if (entry.contains("query_force")) answers.query_force = entry.at("query_force").get<bool>();
  if (entry.contains("was_active")) answers.was_active = entry.at("was_active").get<bool>();
  if (entry.contains("delay_ms")) answers.delay_ms = entry.at("delay_ms").get<int>();
  if (entry.contains("fail")) answers.fail = entry.at("fail").get<std::set<std::string>>();
}

// The answers for `user`: the flags' with the machine's script over them.
// Fails with "script: <why>" when the script exists but is not what script.h
// describes.
errors::Result<Answers> ScriptedAnswers(const Answers& flags, const std::string& user) {
  Answers answers = flags;
  auto path = platform::machine::ToHost(script::kScript);
  if (!path) return answers;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return answers;
  std::stringstream text;
  text << in.rdbuf();
  try {
    const nlohmann::json doc = nlohmann::json::parse(text.str());
    Overlay(doc, answers);
    if (doc.contains("users") && doc.at("users").contains(user)) Overlay(doc.at("users").at(user), answers);
  } catch (const std::exception& e) {
    return errors::Failf("script: {}", e.what());
  }
  return answers;
}

// Appends `line` to the machine's journal in one write, so that the lines of
// several applications never mix. A journal that cannot be written is left
// out silently: the tests that read it see what is missing.
void Journal(const nlohmann::ordered_json& line) {
  auto path = platform::machine::ToHost(script::kJournal);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  const std::string text = line.dump() + "\n";
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

nlohmann::ordered_json JournalLine(const Self& self, std::string_view event) {
  return {{"event", event}, {"user", self.user}, {"sid", self.sid}, {"pid", self.pid}};
}

class App final : public windowsapp::ZarvoDesktopRpcApp::Service {
 public:
  App(Options options, Self self) : options_(std::move(options)), self_(std::move(self)) {}

  void WaitForShutdown() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return shutdown_; });
  }

  grpc::Status Ping(grpc::ServerContext*, const windowsapp::PingRequest* request,
                    windowsapp::PingResponse* reply) override {
    reply->set_messageecho(request->message());
    return Answer("Ping", *request);
  }
  grpc::Status NewZarvoUpdateVersionAvailable(grpc::ServerContext*,
                                              const windowsapp::NewZarvoUpdateVersionAvailableRequest* request,
                                              windowsapp::NewZarvoUpdateVersionAvailableResponse*) override {
    return Answer("NewZarvoUpdateVersionAvailable", *request);
  }
  grpc::Status NewVersionAvailable(grpc::ServerContext*, const windowsapp::NewVersionAvailableRequest* request,
                                   windowsapp::NewVersionAvailableResponse*) override {
    return Answer("NewVersionAvailable", *request);
  }
  grpc::Status VersionCheckCompleted(grpc::ServerContext*, const windowsapp::VersionCheckCompletedRequest* request,
                                     windowsapp::VersionCheckCompletedResponse*) override {
    return Answer("VersionCheckCompleted", *request);
  }
  grpc::Status QueryShutdown(grpc::ServerContext*, const windowsapp::QueryShutdownRequest* request,
                             windowsapp::QueryShutdownResponse* reply) override {
    Answers answers;
    auto status = Answer("QueryShutdown", *request, answers);
    reply->set_ok(answers.query_ok);
    reply->set_force(answers.query_force);
    return status;
  }
  grpc::Status Shutdown(grpc::ServerContext*, const windowsapp::ShutdownRequest* request,
                        windowsapp::ShutdownResponse* reply) override {
    Answers answers;
    auto status = Answer("Shutdown", *request, answers);
    reply->set_wasactive(answers.was_active);
    if (status.ok()) {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
      done_.notify_all();
    }
    return status;
  }
  grpc::Status GetVersion(grpc::ServerContext*, const windowsapp::GetVersionRequest* request,
                          windowsapp::GetVersionResponse* reply) override {
    Answers answers;
    auto status = Answer("GetVersion", *request, answers);
    reply->set_version(!answers.version.empty()          ? answers.version
                       : !self_.stamped_version.empty() ? self_.stamped_version
                                                        : "1.0.0.0");
    return status;
  }
  grpc::Status GetSyncFolderInfo(grpc::ServerContext*, const windowsapp::GetSyncFolderInfoRequest* request,
                                 windowsapp::GetSyncFolderInfoResponse* reply) override {
    reply->set_folderpath("C:\\Users\\Shared\\Sync");
    reply->set_foldername("Sync");
    return Answer("GetSyncFolderInfo", *request);
  }
  grpc::Status ProtocolInvoke(grpc::ServerContext*, const windowsapp::ProtocolInvokeRequest* request,
                              windowsapp::ProtocolInvokeResponse*) override {
    return Answer("ProtocolInvoke", *request);
  }
  grpc::Status OtherInstanceStarted(grpc::ServerContext*, const windowsapp::OtherInstanceStartedRequest* request,
                                    windowsapp::OtherInstanceStartedRespone*) override {
    return Answer("OtherInstanceStarted", *request);
  }
  grpc::Status StartupPreference(grpc::ServerContext*, const windowsapp::StartupPreferenceRequest* request,
                                 windowsapp::StartupPreferenceResponse*) override {
    return Answer("StartupPreference", *request);
  }

 private:
  grpc::Status Answer(const std::string& method, const google::protobuf::Message& request) {
    Answers unused;
    return Answer(method, request, unused);
  }

  // Records the call, finds the answers for it (in `answers`), waits as told
  // and gives the status to answer with.
  grpc::Status Answer(const std::string& method, const google::protobuf::Message& request, Answers& answers) {
    std::string json;
    google::protobuf::util::JsonPrintOptions print;
    print.preserve_proto_field_names = true;
    (void)google::protobuf::util::MessageToJsonString(request, &json, print);
    const auto parsed = nlohmann::json::parse(json);
    auto line = JournalLine(self_, "call");
    line["method"] = method;
    line["request"] = parsed;
    Journal(line);
    if (!options_.calls.empty()) {
      nlohmann::ordered_json call{{"method", method}, {"request", parsed}};
      std::lock_guard lock(mutex_);
      std::ofstream(options_.calls, std::ios::app) << call.dump() << '\n';
    }
    auto scripted = ScriptedAnswers(options_.answers, self_.user);
    if (!scripted) return {grpc::StatusCode::INTERNAL, scripted.error().Message()};
    answers = std::move(*scripted);
    if (answers.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answers.delay_ms));
    if (answers.fail.contains(method)) return {grpc::StatusCode::INTERNAL, "told to fail"};
    return grpc::Status::OK;
  }

  const Options options_;
  const Self self_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool shutdown_ = false;
};

bool Parse(int argc, char** argv, Options& options) {
  Answers& answers = options.answers;
  options.args.assign(argv + 1, argv + argc);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg.empty()) continue;  // the updater's "no argument"
    if (arg == "--active") options.active = true;
    else if (arg == "--discovery-dir" && has_value) options.discovery_dir = argv[++i];
    else if (arg == "--calls" && has_value) options.calls = argv[++i];
    else if (arg == "--version" && has_value) answers.version = argv[++i];
    else if (arg == "--delay-ms" && has_value) answers.delay_ms = std::stoi(argv[++i]);
    else if (arg == "--fail" && has_value) answers.fail.insert(argv[++i]);
    else if (arg == "--linger-until" && has_value) options.linger_until = argv[++i];
    else if (arg == "--query-ok") answers.query_ok = true;
    else if (arg == "--query-force") answers.query_force = true;
    else if (arg == "--was-active") answers.was_active = true;
    else {
      std::fprintf(stderr, "fake_desktop_app: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

// The running account, its name as the machine knows it, and the version
// stamped into this program's image.
errors::Result<Self> FindSelf() {
  ZARVO_ASSIGN_OR_RETURN(auto id, platform::CurrentIdentity());
  ZARVO_ASSIGN_OR_RETURN(auto root, platform::machine::Root());
  ZARVO_ASSIGN_OR_RETURN(auto info, platform::machine::Load(root));
  Self self{.sid = id.sid, .pid = static_cast<std::int64_t>(platform::process::GetCurrentProcessId())};
  if (const auto* account = info.FindAccount(id.sid)) self.user = account->name;
  std::error_code ec;
  const auto image = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto stamped = releasefixture::ReadStamp(image)) self.stamped_version = stamped->String();
  }
  return self;
}

// The discovery folder (see the flags above).
errors::Result<std::string> DiscoveryFolder(const Options& options) {
  namespace reg = platform::registry;
  if (!options.discovery_dir.empty()) return options.discovery_dir;
  auto key = reg::Key::OpenKey(reg::HKCU, servicediscovery::KeyPath(), reg::KEY_READ);
  if (key) {
    auto datadir = key->GetStringValue("DataDir");
    if (datadir && !datadir->empty()) return *datadir;
    if (!datadir && !platform::IsNotExist(datadir.error())) return errors::Fail(datadir.error());
  } else if (!platform::IsNotExist(key.error())) {
    return errors::Fail(key.error());
  }
  auto user = users::New(whitelabels::CurrentConfig());
  if (!user || user->service_discovery.Raw().empty()) return errors::Failf("no discovery folder for this user");
  const std::string folder = user->service_discovery.String();
  auto created = reg::Key::CreateKey(reg::HKCU, servicediscovery::KeyPath(), reg::KEY_ALL_ACCESS);
  if (!created) return errors::Fail(created.error());
  ZARVO_RETURN_IF_ERROR(created->first.SetStringValue("DataDir", folder));
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, options)) return 2;
  auto self = FindSelf();
  auto folder = self ? DiscoveryFolder(options) : errors::Result<std::string>(errors::Fail(self.error()));
  if (!folder) {
    std::fprintf(stderr, "fake_desktop_app: %s\n", folder.error().Message().c_str());
    return 2;
  }
  const servicediscovery::Discovery discovery = servicediscovery::NewWithDatadir(*folder);

  App app(options, *self);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&app);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "fake_desktop_app: cannot serve on 127.0.0.1\n");
    return 2;
  }
  const servicediscovery::Service record{"windowsapp", self->pid, port};
  if (auto registered = discovery.Register(record.name, record.pid, record.port); !registered) {
    std::fprintf(stderr, "fake_desktop_app: %s\n", registered.error().Message().c_str());
    return 2;
  }
  auto started = JournalLine(*self, "start");
  started["args"] = options.args;
  started["active"] = options.active;
  started["image"] = platform::process::GetModuleFileName().value_or("");
  started["discovery"] = *folder;
  Journal(started);

  app.WaitForShutdown();
  // Lets the Shutdown reply go out before the server stops.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  (void)discovery.UnRegister(record);
  if (!options.linger_until.empty()) {
    while (!platform::fs::Stat(options.linger_until)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Journal(JournalLine(*self, "exit"));
  return 0;
}
