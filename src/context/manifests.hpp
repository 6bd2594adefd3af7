#pragma once
// The permission manifests of the shell's core modules and plugins: the
// vocabulary the page permissions are written in. Built in code once, with
// the application context, and read-only afterwards.
//
// Every command c of a namespace has two permissions by rule: "allow-" + c
// and "deny-" + c, with "_" turned into "-", allowing (denying) c alone. The
// file-system and opener namespaces add the permissions and sets that do not
// follow the rule.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/acl.hpp"
#include "support/result/result.hpp"

namespace vexa::context {

// The 20 manifests, keyed by namespace in byte order.
shell::ManifestCatalogue build_manifest_catalogue();

// "read_text_file" → "read-text-file".
std::string command_identifier(std::string_view command);

// The manifest of a namespace; null when there is none.
const shell::PermissionManifest* find_manifest(const shell::ManifestCatalogue& catalogue, std::string_view ns);

// A permission or a named set of a manifest ("default" gives the default set).
struct CatalogueEntry {
  const shell::PermissionDefinition* permission = nullptr;
  const shell::PermissionSetDefinition* set = nullptr;
};
std::optional<CatalogueEntry> find_entry(const shell::PermissionManifest& manifest, std::string_view identifier);

// A permission found by expansion, with the namespace it belongs to.
struct ExpandedPermission {
  std::string ns;
  const shell::PermissionDefinition* permission = nullptr;
};

// "<namespace>:<identifier>", split at the last ":".
struct Reference {
  std::string_view ns, identifier;
};
std::optional<Reference> split_reference(std::string_view reference);

// The permissions a reference stands for, in member order; sets nest, and a
// member with a ":" is a reference of its own. Fails naming the reference
// for an unknown namespace or identifier, or sets nested too deeply.
Result<std::vector<ExpandedPermission>> expand_reference(const shell::ManifestCatalogue& catalogue,
                                                         std::string_view reference);

}  // namespace vexa::context
