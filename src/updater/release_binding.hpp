#pragma once
// Ties a signed package to the release the feed announces. The feed is not signed, so whoever
// answers it could offer an older or foreign package that the key once signed; the signature's
// trusted comment is signed, and when it names the package file, that name decides.
//
// Package files are named "quenvara-assistant-<version>-<target>-<arch>.<extension>", e.g.
// "quenvara-assistant-0.2.0-linux-x86_64.zip" (minisign writes "file:<name>" into the trusted
// comment by default). The comment is read as words separated by blanks and tabs; a word that
// begins with "file:" names the file.
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qv::updater {

struct PackageName {
  std::string version;  // a semantic version
  std::string target;   // "linux", "windows"
  std::string arch;     // "x86_64", ...
};

// Reads a package file name; nothing when it does not follow the naming above.
std::optional<PackageName> parse_package_name(std::string_view file_name);

// Whether the signed package belongs to the announced release: a comment that names no file
// says nothing (packages signed that way install as before); a named file must be a package
// name whose version is the announced one, word for word, and whose target and arch are the
// asking platform's. The error says which differs, with both values.
Status check_signed_release(std::string_view trusted_comment, std::string_view version, std::string_view target,
                            std::string_view arch);

}  // namespace qv::updater
