// "plugin:path|...": the base directories and path arithmetic for the page.

#include <filesystem>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"
#include "shell/plugins/core/core_modules.hpp"
#include "shell/plugins/core/module_answers.hpp"

namespace vexa::shell {

namespace fs = std::filesystem;

std::string normalize_path(std::string_view p) {
  if (p.empty()) return ".";
  std::string out = fs::path(p).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

namespace {

class PathModule final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  Result<void> initialize(App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, Invocation& inv) override {
    ArgReader args(inv.command, inv.payload);
    if (command == "resolve_directory") {
      auto dir = args.required<std::uint64_t>("directory");
      if (!dir) return reject(inv, dir.error());
      auto sub = args.optional<std::string>("path");
      if (!sub) return reject(inv, sub.error());
      auto base = platform::base_directory_from_number(*dir);
      if (!base) return reject(inv, "unknown base directory " + std::to_string(*dir));
      auto resolved = app_->directories().resolve(*base);
      if (!resolved) return reject(inv, "the base directory " + std::to_string(*dir) + " could not be resolved");
      std::string out = *resolved;
      if (*sub && !(*sub)->empty()) {
        // The sub-path stays inside its base directory.
        fs::path rel = fs::path(**sub).lexically_normal();
        if (rel.is_absolute() || (!rel.empty() && *rel.begin() == "..")) return reject(inv, "path must stay inside its base directory");
        out = (fs::path(out) / rel).string();
      }
      return answer(inv, out);
    }
    if (command == "join") {
      auto parts = args.required<std::vector<std::string>>("paths");
      if (!parts) return reject(inv, parts.error());
      std::string out;
      for (const auto& part : *parts) {
        if (part.empty()) continue;
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out += part;
      }
      return answer(inv, normalize_path(out));
    }
    if (command == "resolve") {
      auto parts = args.required<std::vector<std::string>>("paths");
      if (!parts) return reject(inv, parts.error());
      std::error_code ec;
      fs::path out = fs::current_path(ec);
      for (const auto& part : *parts) out = fs::path(part).is_absolute() ? fs::path(part) : out / part;
      return answer(inv, normalize_path(out.string()));
    }
    auto path = args.required<std::string>("path");
    if (command == "normalize") {
      if (!path) return reject(inv, path.error());
      return answer(inv, normalize_path(*path));
    }
    if (command == "dirname") {
      if (!path) return reject(inv, path.error());
      fs::path p(normalize_path(*path));
      if (!p.has_parent_path() || p.parent_path() == p) return reject(inv, "path has no parent");
      return answer(inv, p.parent_path().string());
    }
    if (command == "basename") {
      if (!path) return reject(inv, path.error());
      auto ext = args.optional<std::string>("ext");
      if (!ext) return reject(inv, ext.error());
      std::string base = fs::path(normalize_path(*path)).filename().string();
      if (base.empty() || base == "." || base == "..") return reject(inv, "path has no file name");
      if (*ext && base.size() > (*ext)->size() && base.ends_with(**ext)) base.resize(base.size() - (*ext)->size());
      return answer(inv, base);
    }
    if (command == "extname") {
      if (!path) return reject(inv, path.error());
      std::string ext = fs::path(*path).extension().string();
      if (ext.size() <= 1) return reject(inv, "path has no extension");
      return answer(inv, ext.substr(1));
    }
    if (command == "is_absolute") {
      if (!path) return reject(inv, path.error());
      return answer(inv, !path->empty() && (*path)[0] == '/');
    }
    return false;
  }

 private:
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_path_module() { return std::make_unique<PathModule>(); }

}  // namespace vexa::shell
