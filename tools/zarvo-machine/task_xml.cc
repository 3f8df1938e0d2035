// A task's definition as the Task Scheduler's XML.
#include "task_xml.h"

#include <fmt/format.h>

namespace zarvo_machine {
namespace {

namespace ts = platform::taskscheduler;

// Goes through the text once, character by character, so the & of an entity it has just written is
// not escaped again: a<b & c becomes a&lt;b &amp; c. Everything else, bytes of multi-byte
// characters and apostrophes included, passes unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes elements at a depth of indentation.
class Writer {
 public:
  // The attributes are written as they come, without Escape, so the caller passes them finished,
  // quotes included. Depth grows after the line, which puts the tag at its parent's level and the
  // content one level deeper.
  void Open(std::string_view name, std::string_view attributes = {}) {
    Line(fmt::format("<{}{}{}>", name, attributes.empty() ? "" : " ", attributes));
    ++depth_;
  }
  // Depth shrinks before the line, so the end tag lines up with its start tag. Open names are not
  // remembered: the caller must close in reverse order and with the same name.
  void Close(std::string_view name) {
    --depth_;
    Line(fmt::format("</{}>", name));
  }
  // <name>text</name>; nothing when the text is empty.
  void Text(std::string_view name, std::string_view text) {
    // Leaving out empty text lets callers pass every field without testing whether it is set.
    if (!text.empty()) Line(fmt::format("<{0}>{1}</{0}>", name, Escape(text)));
  }
  // Never left out, since neither word is empty; false is written too.
  void Bool(std::string_view name, bool value) { Text(name, value ? "true" : "false"); }
  [[nodiscard]] const std::string& Out() const { return out_; }

 private:
  // Two spaces a level, so depth 3 gives six. A Close without its Open would make depth_ negative,
  // and the cast would turn that into an enormous count.
  void Line(std::string_view text) { out_ += std::string(2 * static_cast<std::size_t>(depth_), ' ') + std::string(text) + "\n"; }
  std::string out_;
  int depth_ = 0;
};

// The type is a plain int, so it can hold a value outside the list; that is written as "None".
const char* LogonTypeName(int type) {
  switch (type) {
    case ts::kLogonNone: return "None";
    case ts::kLogonPassword: return "Password";
    case ts::kLogonS4U: return "S4U";
    case ts::kLogonInteractiveToken: return "InteractiveToken";
    case ts::kLogonGroup: return "Group";
    case ts::kLogonServiceAccount: return "ServiceAccount";
    case ts::kLogonInteractiveTokenOrPassword: return "InteractiveTokenOrPassword";
    default: return "None";
  }
}

// "IgnoreNew" stands both for that policy and for any value not listed.
const char* InstancesName(int policy) {
  switch (policy) {
    case ts::kInstancesParallel: return "Parallel";
    case ts::kInstancesQueue: return "Queue";
    case ts::kInstancesStopExisting: return "StopExisting";
    default: return "IgnoreNew";
  }
}

// The element's name is settled first and kept, because the closing tag needs it again. All types
// share the same fields; those a trigger does not set are empty and leave no element.
void WriteTrigger(Writer& w, const ts::Trigger& t) {
  const char* name = "TimeTrigger";
  switch (t.type) {
    case ts::TriggerType::Boot: name = "BootTrigger"; break;
    case ts::TriggerType::Logon: name = "LogonTrigger"; break;
    case ts::TriggerType::Daily: name = "CalendarTrigger"; break;
    case ts::TriggerType::Time: break;
  }
  w.Open(name);
  // The interval decides: a duration without an interval is not written.
  if (!t.repetition_interval.empty()) {
    w.Open("Repetition");
    w.Text("Interval", t.repetition_interval);
    w.Text("Duration", t.repetition_duration);
    w.Close("Repetition");
  }
  w.Text("StartBoundary", t.start_boundary);
  w.Text("EndBoundary", t.end_boundary);
  w.Text("ExecutionTimeLimit", t.execution_time_limit);
  w.Bool("Enabled", t.enabled);
  w.Text("RandomDelay", t.random_delay);
  w.Text("UserId", t.user_id);
  w.Text("Delay", t.delay);
  // Only the daily trigger carries a schedule of its own: an interval of 2 gives
  // <DaysInterval>2</DaysInterval>, every other day.
  if (t.type == ts::TriggerType::Daily) {
    w.Open("ScheduleByDay");
    w.Text("DaysInterval", std::to_string(t.days_interval));
    w.Close("ScheduleByDay");
  }
  w.Close(name);
}

}  // namespace

// Builds the document from top to bottom in one Writer; the order of the calls is the order of the
// elements.
std::string TaskXml(const ts::RegisteredTask& task) {
  const auto& d = task.definition;
  const auto& s = d.settings;
  Writer w;
  // The compatibility level becomes the minor version number: 2 gives version="1.2".
  w.Open("Task", fmt::format("version=\"1.{}\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"",
                             s.compatibility));
  w.Open("RegistrationInfo");
  w.Text("Date", d.registration_info.date);
  w.Text("Author", d.registration_info.author);
  w.Text("Description", d.registration_info.description);
  w.Text("Source", d.registration_info.source);
  // The path comes from the registration, not from the definition as its neighbours do.
  w.Text("URI", task.path);
  w.Close("RegistrationInfo");
  w.Open("Triggers");
  for (const auto& trigger : d.triggers) WriteTrigger(w, trigger);
  w.Close("Triggers");
  w.Open("Principals");
  // This id is what Context on the Actions element below refers to, so the two must change
  // together.
  w.Open("Principal", "id=\"Author\"");
  w.Text("UserId", d.principal.user_id);
  w.Text("GroupId", d.principal.group_id);
  w.Text("LogonType", LogonTypeName(d.principal.logon_type));
  // Any run level other than the highest is written as LeastPrivilege.
  w.Text("RunLevel", d.principal.run_level == ts::kRunLevelHighest ? "HighestAvailable" : "LeastPrivilege");
  w.Close("Principal");
  w.Close("Principals");
  w.Open("Settings");
  w.Text("MultipleInstancesPolicy", InstancesName(s.multiple_instances));
  w.Bool("DisallowStartIfOnBatteries", s.disallow_start_if_on_batteries);
  w.Bool("StopIfGoingOnBatteries", s.stop_if_going_on_batteries);
  w.Bool("AllowHardTerminate", s.allow_hard_terminate);
  w.Bool("StartWhenAvailable", s.start_when_available);
  w.Bool("RunOnlyIfNetworkAvailable", s.run_only_if_network_available);
  w.Open("IdleSettings");
  w.Text("Duration", s.idle.idle_duration);
  w.Text("WaitTimeout", s.idle.wait_timeout);
  w.Bool("StopOnIdleEnd", s.idle.stop_on_idle_end);
  w.Bool("RestartOnIdle", s.idle.restart_on_idle);
  w.Close("IdleSettings");
  w.Bool("AllowStartOnDemand", s.allow_demand_start);
  w.Bool("Enabled", s.enabled);
  w.Bool("Hidden", s.hidden);
  w.Bool("RunOnlyIfIdle", s.run_only_if_idle);
  w.Bool("WakeToRun", s.wake_to_run);
  w.Text("ExecutionTimeLimit", s.execution_time_limit);
  w.Text("Priority", std::to_string(s.priority));
  // With a count of 0 the whole element is left out, even if an interval is set.
  if (s.restart_count > 0) {
    w.Open("RestartOnFailure");
    w.Text("Interval", s.restart_interval);
    w.Text("Count", std::to_string(s.restart_count));
    w.Close("RestartOnFailure");
  }
  w.Close("Settings");
  w.Open("Actions", "Context=\"Author\"");
  // A task without an action still gets its Actions element, with nothing inside.
  if (d.action) {
    w.Open("Exec");
    w.Text("Command", d.action->path);
    w.Text("Arguments", d.action->arguments);
    w.Text("WorkingDirectory", d.action->working_directory);
    w.Close("Exec");
  }
  w.Close("Actions");
  w.Close("Task");
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + w.Out();
}

}  // namespace zarvo_machine
