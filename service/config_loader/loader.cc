/*
 * Brings a file of one of the supported formats to a single JSON text, parses that and fills the
 * record from it. LoadFile reads the file whole, chooses the reader by extension, and gives the
 * root to Fill. The JSON text is kept until the root has been accepted, because a refusal at that
 * stage quotes it through MaskSecrets with the keys gathered by CollectSecrets.
 */
#include "service/config_loader/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/config_loader/fill.h"
#include "service/config_loader/json_text.h"
#include "service/config_loader/mask.h"
#include "service/config_loader/toml_reader.h"
#include "service/config_loader/yaml_reader.h"

namespace config_loader {
namespace {

using common::Error;

// "<op> <path>: <reason>" in the system's words, e.g. open x: no such file or directory.
Error SystemError(const char* op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error::New(std::string(op) + " " + path + ": " + reason);
}

// Appends to out, which may hold part of the file when a read fails. Calls interrupted by a signal
// are repeated.
Error ReadWholeFile(const std::string& path, std::string* out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  char buf[65536];
  Error result;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close runs, since close may change errno.
      result = SystemError("read", path, errno);
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return result;
}

// The extension after the last dot of the last path element, lower case ("" when none).
std::string Extension(const std::string& path) {
  // Stops at a slash, so conf.d/app has no extension, while app.prod.YAML gives ".yaml".
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') {
      std::string ext = path.substr(i);
      for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      return ext;
    }
  }
  return "";
}

// Descends into nested groups and gathers bare key names without their paths, so masking works by
// name wherever the name occurs.
void CollectSecrets(const Group& group, std::vector<SecretKey>* out) {
  for (const Key& k : group.keys) {
    if (k.props.secret != Secret::kNone) out->push_back({k.name, k.props.secret});
    if (k.group) CollectSecrets(*k.group, out);
  }
}

const char* KindName(const Value& v) {
  switch (v.kind) {
    case Value::Kind::kSequence:
      return "an array";
    case Value::Kind::kText:
      return "a string";
    case Value::Kind::kNumber:
      return "a number";
    case Value::Kind::kBool:
      return "a boolean";
    // LoadFile turns a null root into a mapping and asks for a name when the root is not a
    // mapping, so this branch is a fallback.
    default:
      return "null";
  }
}

}  // namespace

Error LoadFile(const std::string& path, const Group& group, void* object) {
  std::string content;
  if (Error err = ReadWholeFile(path, &content)) return err;

  const std::string ext = Extension(path);
  std::string json_text;
  if (ext == ".json") {
    json_text = std::move(content);
  } else if (ext == ".yaml" || ext == ".yml" || ext == ".toml") {
    Value tree;
    Error err = ext == ".toml" ? ReadToml(content, &tree) : ReadYaml(content, &tree);
    // A YAML or TOML syntax error returns here, without an echo of the content.
    if (err) return err;
    json_text = WriteJson(tree);
  } else {
    return Error::New("unrecognized file type: " + path);
  }

  Value root;
  Error err = ReadJson(json_text, &root);
  // A null root counts as an empty mapping, so defaults and required keys are still handled by
  // Fill.
  if (!err && root.is(Value::Kind::kNull)) root = Value::Mapping();
  if (!err && !root.is(Value::Kind::kMapping)) {
    err = Error::New(std::string("the top level is ") + KindName(root) + ", not an object");
  }
  if (err) {
    std::vector<SecretKey> secrets;
    CollectSecrets(group, &secrets);
    return Error::New("string: `" + MaskSecrets(json_text, secrets) + "`, error: `" + err.text() +
                      "`");
  }
  // Errors from Fill are returned as they are, without the JSON echo.
  return Fill(group, root, object);
}

}  // namespace config_loader
