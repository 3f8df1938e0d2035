// Writing the records as indented JSON; member order is part of the format.
#include "tavrilon/core/json.h"
#include "tavrilon/core/json_writer.h"

namespace tavrilon::core {

namespace {

// Serves at the top level and inside other records alike, because the JsonWriter tracks the depth
// and this code never deals with indentation.
void Write(JsonWriter& w, const Version& v) {
  w.BeginObject();
  w.Key("Major");
  w.Int(v.major);
  w.Key("Minor");
  w.Int(v.minor);
  w.Key("Hotfix");
  w.Int(v.hotfix);
  w.Key("Build");
  w.Int(v.build);
  w.EndObject();
}

void Write(JsonWriter& w, const FileRepr& f) {
  w.BeginObject();
  w.Key("Sha256");
  w.String(f.sha256);
  w.Key("Size");
  w.Int(f.size);
  w.Key("Path");
  w.String(f.path);
  w.Key("FileName");
  w.String(f.file_name);
  w.EndObject();
}

// Keeps "no list" and "empty list" apart in the text, so that reading it back restores the same
// state.
void Write(JsonWriter& w, const FileList& files) {
  if (!files) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const FileRepr& f : *files) Write(w, f);
  w.EndArray();
}

// The nested whitelabel is written inline; its EndObject must come before the channel's own
// "Name", or that key would land inside the whitelabel.
void Write(JsonWriter& w, const Channel& c) {
  w.BeginObject();
  w.Key("Id");
  w.Int(c.id);
  w.Key("Whitelabel");
  w.BeginObject();
  w.Key("Id");
  w.Int(c.whitelabel.id);
  w.Key("Name");
  w.String(c.whitelabel.name);
  w.EndObject();
  w.Key("Name");
  w.String(c.name);
  w.Key("Type");
  // Written as a number, which is what the reader expects for a ChannelType.
  w.Int(static_cast<std::int64_t>(c.type));
  w.Key("LatestVersion");
  w.String(c.latest_version);
  w.Key("Pipe");
  w.String(c.pipe);
  w.Key("Version");
  Write(w, c.version);
  w.EndObject();
}

// The reader finds members by key, but the text depends on this order: moving a line changes the
// output for the same record.
void Write(JsonWriter& w, const BuildRepr& b) {
  w.BeginObject();
  w.Key("Version");
  Write(w, b.version);
  w.Key("Whitelabel");
  w.String(b.whitelabel);
  w.Key("Channel");
  w.String(b.channel);
  w.Key("Files");
  Write(w, b.files);
  w.Key("Sha256");
  w.String(b.sha256);
  w.EndObject();
}

// "Version" occurs twice in the result, here and inside the channel, and the two are independent
// values.
void Write(JsonWriter& w, const BootstrapperRepr& b) {
  w.BeginObject();
  w.Key("Id");
  w.Int(b.id);
  w.Key("Version");
  Write(w, b.version);
  w.Key("Channel");
  Write(w, b.channel);
  w.Key("Files");
  Write(w, b.files);
  w.Key("Sha256");
  w.String(b.sha256);
  w.EndObject();
}

// The type of `value` selects the Write overload. Each call uses a new JsonWriter, since Take
// moves the text out of it.
template <typename T>
std::string Indented(const T& value) {
  JsonWriter w;
  Write(w, value);
  return w.Take();
}

}  // namespace

std::string ToJson(const Version& value) { return Indented(value); }
std::string ToJson(const FileRepr& value) { return Indented(value); }
std::string ToJson(const FileList& value) { return Indented(value); }
std::string ToJson(const Channel& value) { return Indented(value); }
std::string ToJson(const BuildRepr& value) { return Indented(value); }
std::string ToJson(const BootstrapperRepr& value) { return Indented(value); }

}  // namespace tavrilon::core
