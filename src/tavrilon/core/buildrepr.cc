/*
 * Turns build and bootstrapper records into text and back, and compares builds. A build is stored
 * as base64 around its JSON, a bootstrapper as the JSON itself; ToFile passes either form to
 * Describe, which adds digest and size. Value() covers the file list alone.
 */
#include "tavrilon/core/buildrepr.h"

#include "tavrilon/core/base64.h"
#include "tavrilon/core/json.h"
#include "tavrilon/core/sha256.h"

namespace tavrilon::core {

namespace {

// Digest and size are taken before `data` is moved into the File, so they describe the bytes it
// carries.
File Describe(std::string data, std::string name) {
  FileRepr repr{Sha256Sum(data), static_cast<std::int64_t>(data.size()), std::string("."), std::move(name)};
  return File{std::move(data), std::move(repr)};
}

}  // namespace

std::string FileRepr::String() const { return ToJson(*this); }

std::string BuildRepr::Save() const { return EncodeBase64(ToJson(*this)); }

errors::Status BuildRepr::Load(std::string_view manifest) {
  // A base64 error returns here, before the record is touched; only ReadJson can leave it partly
  // filled.
  ZARVO_ASSIGN_OR_RETURN(auto json, DecodeBase64(manifest));
  return ReadJson(json, *this);
}

std::string BuildRepr::Value() const { return ToJson(files); }

void BuildRepr::Add(const FileRepr& file) {
  if (!files) files.emplace();
  files->push_back(file);
}

errors::Status BuildRepr::Match(const BuildRepr& other) const {
  const std::string mine = version.String();
  const std::string theirs = other.version.String();
  if (mine != theirs) return errors::Failf("version mismatch: {} != {}", mine, theirs);
  // An absent list asks for nothing, so equal versions are enough.
  if (!files) return {};
  // Extra files in `other` are ignored, and one entry there can satisfy several equal ones here.
  for (const FileRepr& file : *files) {
    bool found = false;
    if (other.files) {
      for (const FileRepr& candidate : *other.files) {
        if (file.Equal(candidate)) {
          found = true;
          break;
        }
      }
    }
    if (!found) return errors::Failf("missing file {}", file.file_name);
  }
  return {};
}

File BuildRepr::ToFile() const { return Describe(Save(), "buildrepr"); }

errors::Status BootstrapperRepr::Load(std::string_view json) { return ReadJson(json, *this); }

std::string BootstrapperRepr::Value() const { return ToJson(files); }

File BootstrapperRepr::ToFile() const { return Describe(ToJson(*this), "bootstrapperrepr"); }

}  // namespace tavrilon::core
