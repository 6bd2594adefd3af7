// The test host: the program's own start-up with a fixture front end, and the
// page's console messages on standard output so tests can read the page's results.
//
// The fixture is the embedded table of tests/fixtures/integration-frontend, or,
// when VEXA_TEST_FRONTEND names a folder, that folder's files (read on each
// request, so a test can write its page before starting the host).

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "context/frontend_files.hpp"
#include "embedded/vexa_test_frontend.hpp"
#include "lib/run.hpp"
#include "shell/core/file_provider.hpp"

namespace {

class FolderFiles final : public vexa::shell::FileProvider {
 public:
  explicit FolderFiles(std::filesystem::path root) : root_(std::filesystem::canonical(root)) {}

  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    if (key.empty() || key.front() != '/') return std::nullopt;
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(root_ / std::string(key.substr(1)), ec);
    if (ec) return std::nullopt;
    auto rel = path.lexically_relative(root_);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const override { return {}; }
  std::vector<vexa::shell::PolicyHash> policy_hashes(std::string_view) const override { return {}; }

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
  vexa::app::RunOptions options;
  if (const char* folder = std::getenv("VEXA_TEST_FRONTEND"); folder && *folder) {
    options.files = std::make_shared<const FolderFiles>(folder);
  } else {
    options.files = std::make_shared<const vexa::context::FrontEndFiles>(vexa_test_frontend);
  }
  options.console_to_stdout = true;
  vexa::app::run(argc, argv, options);
}
