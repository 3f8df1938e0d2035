// Writing the records as indented JSON; member order is part of the format.
#include "tavrilon/core/json.h"
#include "tavrilon/core/json_writer.h"

namespace tavrilon::core {

namespace {

void Write(JsonWriter& w, const Version& v) {
  w.BeginObject();
  w.Key("Major");
  w.Int(v.Major);
  w.Key("Minor");
  w.Int(v.Minor);
  w.Key("Hotfix");
  w.Int(v.Hotfix);
  w.Key("Build");
  w.Int(v.Build);
  w.EndObject();
}

void Write(JsonWriter& w, const FileRepr& f) {
  w.BeginObject();
  w.Key("Sha256");
  w.String(f.Sha256);
  w.Key("Size");
  w.Int(f.Size);
  w.Key("Path");
  w.String(f.Path);
  w.Key("FileName");
  w.String(f.FileName);
  w.EndObject();
}

void Write(JsonWriter& w, const FileList& files) {
  if (!files) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const FileRepr& f : *files) Write(w, f);
  w.EndArray();
}

void Write(JsonWriter& w, const Channel& c) {
  w.BeginObject();
  w.Key("Id");
  w.Int(c.Id);
  w.Key("Whitelabel");
  w.BeginObject();
  w.Key("Id");
  w.Int(c.Whitelabel.Id);
  w.Key("Name");
  w.String(c.Whitelabel.Name);
  w.EndObject();
  w.Key("Name");
  w.String(c.Name);
  w.Key("Type");
  w.Int(static_cast<std::int64_t>(c.Type));
  w.Key("LatestVersion");
  w.String(c.LatestVersion);
  w.Key("Pipe");
  w.String(c.Pipe);
  w.Key("Version");
  Write(w, c.Version);
  w.EndObject();
}

void Write(JsonWriter& w, const BuildRepr& b) {
  w.BeginObject();
  w.Key("Version");
  Write(w, b.Version);
  w.Key("Whitelabel");
  w.String(b.Whitelabel);
  w.Key("Channel");
  w.String(b.Channel);
  w.Key("Files");
  Write(w, b.Files);
  w.Key("Sha256");
  w.String(b.Sha256);
  w.EndObject();
}

void Write(JsonWriter& w, const BootstrapperRepr& b) {
  w.BeginObject();
  w.Key("Id");
  w.Int(b.Id);
  w.Key("Version");
  Write(w, b.Version);
  w.Key("Channel");
  Write(w, b.Channel);
  w.Key("Files");
  Write(w, b.Files);
  w.Key("Sha256");
  w.String(b.Sha256);
  w.EndObject();
}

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
