// Hides secrets in a configuration text that is about to be shown (the refusal
// of a file that is not a JSON object echoes it): in the JSON text, the value of
// every member whose name is one of the secret keys (any letter case) becomes
// "***", in a data source "user:pass@tcp(host)/db" only the password part does,
// and in a mapping of secret values (headers) every value inside it does.
// Every URL in the text, under any name, shows no password nor query values.
// Works on broken JSON too: it only follows string literals and members, and
// an unquoted value is taken whole, spaces and commas included (see mask.cc
// for where it ends).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace config_loader {

enum class Secret { kNone, kWhole, kDataSourcePassword, kEveryValue };

struct SecretKey {
  std::string name;
  Secret how = Secret::kWhole;
};

std::string MaskSecrets(std::string_view json_text, const std::vector<SecretKey>& keys);

// "user:***@tcp(host)/db" for "user:pass@tcp(host)/db"; unchanged without a password.
std::string MaskDataSource(std::string_view dsn);

}  // namespace config_loader
