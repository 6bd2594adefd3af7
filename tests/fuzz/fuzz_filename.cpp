// The cache file-name checks: a name that passes is one plain component that
// cannot leave the cache folder, and the target path is exactly the folder
// joined with it. Also the temporary name beside it and the UTF-8 helpers.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "lib/download_files.hpp"

using vexa::app::FileNameProblem;

namespace {

// Builds the directories once and hands every input the same object. The home is a temporary
// folder named after the process id, so fuzzer processes running side by side do not share a cache
// folder.
const vexa::shell::platform::Directories& directories() {
  static const std::string home = [] {
    std::string h = (std::filesystem::temp_directory_path() / ("vexa-fuzz-filename-" + std::to_string(::getpid())))
                        .string();
    std::filesystem::create_directories(h);
    return h;
  }();
  // The look-up answers HOME alone, so no other variable of the real environment can move the
  // cache folder.
  static const vexa::shell::platform::Directories dirs("com.Folioport.vexa", [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home;
    return std::nullopt;
  });
  return dirs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = vexa::fuzz::as_text(data, size);
  const std::string shown(name);

  const bool utf8 = vexa::app::is_utf8(name);
  const std::string lossy = vexa::app::lossy_utf8(name);
  FUZZ_CHECK(vexa::app::is_utf8(lossy), "lossy form is not UTF-8:", shown);
  // Conversion may alter only invalid input; text that is already UTF-8 has to come back byte for
  // byte.
  FUZZ_CHECK(!utf8 || lossy == name, "valid UTF-8 was changed:", shown);

  const auto component = vexa::app::file_name_component(name);
  if (component) {
    FUZZ_CHECK(!component->empty() && *component != "." && *component != "..", shown);
    FUZZ_CHECK(component->find('/') == std::string_view::npos, shown);
  }
  const auto problem = vexa::app::check_download_filename(name);
  if (!problem) {
    FUZZ_CHECK(!name.empty() && name != "." && utf8, "accepted:", shown);
    FUZZ_CHECK(name.find('/') == std::string_view::npos, "accepted a separator:", shown);
    // Two dots are refused anywhere, not just as a whole component: "a..b" must not pass.
    FUZZ_CHECK(name.find("..") == std::string_view::npos, "accepted '..':", shown);
    FUZZ_CHECK(name.front() != '\\', "accepted a leading backslash:", shown);

    auto folder = vexa::app::make_cache_folder(directories());
    FUZZ_CHECK(folder.has_value());
    auto path = vexa::app::resolve_download_path(directories(), name);
    FUZZ_CHECK(path.has_value() && *path == *folder + "/" + shown, "target path:", shown);
    // Normalising works on the text alone. A name resolving to "sub/x" would have "sub" as its
    // parent, not the cache folder, and fail here.
    FUZZ_CHECK(std::filesystem::path(*path).lexically_normal().parent_path() == std::filesystem::path(*folder),
               "target outside the cache folder:", *path);

    const std::string temp = vexa::app::partial_file_name(name, "0123456789abcdef");
    // The suffix takes 22 bytes, so a 255-byte name has to be shortened to fit, and the cut must
    // not split a multi-byte character.
    FUZZ_CHECK(temp.size() <= 255, "temporary name too long:", temp);
    FUZZ_CHECK(temp.front() == '.' && temp.ends_with(".part-0123456789abcdef"), temp);
    FUZZ_CHECK(vexa::app::is_utf8(temp), "temporary name cut inside a character:", shown);
    FUZZ_CHECK(temp.find('/') == std::string::npos && temp != name, temp);
  } else if (*problem == FileNameProblem::NoComponent) {
    FUZZ_CHECK(!component, shown);
  } else if (*problem == FileNameProblem::NotUtf8) {
    // The component is tested, not the whole name: invalid bytes outside it do not justify this
    // answer.
    FUZZ_CHECK(component && !vexa::app::is_utf8(*component), shown);
  } else {
    // Any other problem means the component itself is present and valid UTF-8, and resolving must
    // then fail with the fixed text.
    FUZZ_CHECK(component && vexa::app::is_utf8(*component), shown);
    auto path = vexa::app::resolve_download_path(directories(), name);
    FUZZ_CHECK(!path && path.error() == "Invalid filename: potential path traversal detected", shown);
  }
  return 0;
}
