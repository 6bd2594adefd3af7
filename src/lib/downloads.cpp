/*
 * Fetches a URL over HTTP and delivers the body either as a cache file or as raw bytes. Both
 * commands parse the same arguments, send one request and go on only with status 200.
 * download_file then reads on its own worker straight into a PartialFile, while
 * download_file_to_memory reads on the blocking pool, answers from a continuation and leaves the
 * cache copy to persist_download. Both loops look into the shared set cancelled_downloads() before
 * each read, so a cancel takes effect between reads, not during one.
 */
#include "lib/downloads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/download_files.hpp"
#include "support/http/http.hpp"

namespace vexa::app {

namespace {

// Sizes the scratch array in read_download_body and caps read_size(). The two must stay tied,
// because a read larger than the array would run past its end.
constexpr std::size_t kReadSize = 8192;
// download_file holds one buffer of this size: each read of at most
// kReadSize bytes (after a cancellation check) is written to the file before
// its progress event, so the command never holds more than one 8 KiB chunk.
constexpr std::size_t kWriteBatch = 8192;
// The most download_file_to_memory reserves up front, whatever length the
// server announces; a longer body grows the buffer as it arrives.
constexpr std::uint64_t kMaxReservation = 256ull * 1024 * 1024;

// Both settings are loaded when a download starts its request or its read loop, so a change does
// not touch a loop already running. They stand alone and guard no other data, which is why relaxed
// ordering is enough.
std::atomic<std::int64_t> g_read_timeout_ms{0};  // 0: the standard 60 s
std::atomic<std::size_t> g_read_size{0};         // 0: the standard 8192 bytes

std::size_t read_size() {
  std::size_t n = g_read_size.load(std::memory_order_relaxed);
  return n == 0 ? kReadSize : n;
}

// One client per call: 10 s to connect, 60 s for every read, 5 redirects,
// no proxy, statuses of 400 and above as request failures.
http::Settings client_settings() {
  http::Settings s;
  s.connect_timeout = std::chrono::seconds(10);
  s.read_timeout = std::chrono::seconds(60);
  if (auto ms = g_read_timeout_ms.load(std::memory_order_relaxed); ms > 0) s.read_timeout = std::chrono::milliseconds(ms);
  s.max_redirects = 5;
  s.error_for_status = true;
  return s;
}

// Sends the GET with the caller's headers. Because client_settings() turns statuses of 400 and
// above into failures, a 404 comes back here as "Failed to send request: ..." and never reaches
// the callers' own status check; a 204 does.
Result<http::Response> send_request(const DownloadArgs& args) {
  http::Request request;
  request.method = "GET";
  request.url = args.url;
  for (const auto& [name, value] : args.headers) request.headers.add(name, value);
  auto response = http::Client(client_settings()).send(std::move(request));
  if (!response) return fail("Failed to send request: " + response.error());
  return response;
}

// Missing values become JSON null, so the answer carries all three keys whatever the outcome.
Json download_result(bool success, std::optional<std::string> file_path, std::optional<std::string> error) {
  Json r = Json::object();
  r["success"] = success;
  r["file_path"] = file_path ? Json(std::move(*file_path)) : Json(nullptr);
  r["error"] = error ? Json(std::move(*error)) : Json(nullptr);
  return r;
}

Json failed(std::string error) { return download_result(false, std::nullopt, std::move(error)); }

// Converts to double before dividing, since integer division would give 0 until the end: 50 of 200
// bytes gives 25.0. The emission's result is passed on, and download_file ends the download when
// it fails.
Result<void> emit_download_progress(shell::App& app, std::uint64_t received, std::uint64_t total) {
  DownloadProgress p;
  p.bytes_received = received;
  p.total_bytes = total;
  p.percentage = static_cast<double>(received) / static_cast<double>(total) * 100.0;
  return app.emit("download-progress", download_progress_json(p));
}

// The body reader of download_file_to_memory, on the blocking pool.
Result<shell::Bytes> read_download_body(http::Response& response, const std::string& id,
                                        std::optional<std::uint64_t> length, shell::App& app) {
  shell::Bytes body;
  if (length) {
    try {
      // The announced length is only a hint from the server, so it is capped before any memory is
      // set aside for it.
      body.reserve(static_cast<std::size_t>(std::min(*length, kMaxReservation)));
    } catch (const std::exception&) {
      // Not enough memory to reserve: grow as the body arrives instead.
    }
  }
  std::array<std::uint8_t, kReadSize> scratch;
  const std::size_t chunk = read_size();
  // Starts below any real percentage so that the first chunk is reported too: 8192 of 10,000,000
  // bytes is 0 whole percent, which differs from -1.
  std::int32_t last_emitted = -1;
  for (;;) {
    if (cancelled_downloads().contains(id)) return fail("Canceled");
    auto n = response.read(scratch.data(), chunk);
    if (!n) return fail("Failed to read chunk: " + n.error());
    // A read of zero bytes marks the end of the body.
    if (*n == 0) return body;
    std::size_t needed = body.size() + *n;
    try {
      if (needed > body.capacity()) {
        // Double, but no further than an announced length that still holds the body.
        std::size_t grown = std::max(needed, body.capacity() * 2);
        // With 256 MiB reserved and 300 MiB announced, doubling would ask for 512 MiB; this limits
        // it to 300 MiB. Once the body outgrows the announced length, the limit no longer applies
        // and plain doubling goes on.
        if (length && *length >= needed) grown = static_cast<std::size_t>(std::min<std::uint64_t>(grown, *length));
        body.reserve(grown);
      }
      body.insert(body.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*n));
    } catch (const std::exception&) {
      return fail("Failed to read chunk: out of memory");
    }
    if (length) {
      double percentage = static_cast<double>(body.size()) / static_cast<double>(*length) * 100.0;
      std::int32_t whole = whole_percent(percentage);
      // Emits once per whole percent instead of once per read. With 200,000 bytes announced, full
      // reads of 8192 give 4.096 and 8.192, so 4 and 8 are reported; a read that stays within the
      // same percent is silent.
      if (whole != last_emitted) {
        DownloadProgress p{body.size(), *length, percentage};
        (void)app.emit("download-progress", download_progress_json(p));  // a failed emission is ignored
        last_emitted = whole;
      }
    }
  }
}

}  // namespace

Json download_progress_json(const DownloadProgress& progress) {
  Json p = Json::object();
  p["bytes_received"] = progress.bytes_received;
  p["total_bytes"] = progress.total_bytes ? Json(*progress.total_bytes) : Json(nullptr);
  // The percentage is infinite when bytes arrive against an announced length of 0, and JSON has no
  // number for that.
  p["percentage"] = finite_or_null(progress.percentage);
  return p;
}

// The range checks come before the cast because converting a NaN or out-of-range double to an
// integer is undefined in C++. 99.9 gives 99, so 100 appears only when the body has reached its
// full length.
std::int32_t whole_percent(double percentage) {
  if (std::isnan(percentage)) return 0;
  if (percentage >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (percentage <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percentage);
}

void set_download_read_timeout_for_testing(std::optional<std::chrono::milliseconds> timeout) {
  // Raised to at least 1 ms because a stored 0 means the standard timeout.
  g_read_timeout_ms.store(timeout ? std::max<std::int64_t>(1, timeout->count()) : 0, std::memory_order_relaxed);
}

void set_download_read_size_for_testing(std::optional<std::size_t> bytes) {
  g_read_size.store(bytes ? std::clamp<std::size_t>(*bytes, 1, kReadSize) : 0, std::memory_order_relaxed);
}

// Stops at the first argument that fails and returns its error, in the order id, url, filename,
// headers.
Result<DownloadArgs> read_download_args(const shell::Invocation& inv) {
  shell::ArgReader args(inv.command, inv.payload);
  DownloadArgs a;
  auto id = args.required<std::string>("id");
  if (!id) return fail(id.error());
  a.id = std::move(*id);
  auto url = args.required<std::string>("url");
  if (!url) return fail(url.error());
  a.url = std::move(*url);
  auto filename = args.required<std::string>("filename");
  if (!filename) return fail(filename.error());
  a.filename = std::move(*filename);
  auto headers = args.optional<shell::StringPairs>("headers");
  if (!headers) return fail(headers.error());
  // Two layers: the outer result tells whether the argument could be read, the inner optional
  // whether it was given at all.
  if (*headers) a.headers = std::move(**headers);
  return a;
}

void download_file(shell::App& app, shell::Invocation inv) {
  const shell::Responder& responder = inv.responder;
  auto args = read_download_args(inv);
  if (!args) return responder.reject(args.error());

  auto response = send_request(*args);
  if (!response) return responder.reject(response.error());
  // A status such as 204 resolves with success false, whereas a failed request rejects. Callers
  // therefore have to look at both outcomes.
  if (response->status() != 200) return responder.resolve(failed("HTTP error: " + std::to_string(response->status())));
  const std::optional<std::uint64_t> length = response->content_length();

  auto folder = make_cache_folder(app.directories());
  if (!folder) return responder.reject(folder.error());
  // A name such as "a/b" is a Traversal, since its last component "b" is not the whole name, and
  // resolves as a failed result. The other two problems reject. The check must precede the joining
  // of folder and name below.
  if (auto problem = check_download_filename(args->filename)) {
    if (*problem == FileNameProblem::Traversal) return responder.resolve(failed(file_name_problem_text(*problem)));
    return responder.reject(file_name_problem_text(*problem));
  }
  std::string target = *folder + "/" + args->filename;

  // The body goes into a temporary file that is renamed onto the target once
  // it is complete, so nothing incomplete is ever found at the target path.
  auto file = PartialFile::create(target);
  if (!file) return responder.reject("Failed to create file: " + file.error());

  std::vector<std::uint8_t> batch(kWriteBatch);
  std::size_t filled = 0;
  const std::size_t chunk = read_size();
  // Writes the filled part of the batch and empties it. With nothing filled it writes zero bytes,
  // which is what happens at the end of a body whose last chunk was already written.
  auto flush = [&]() -> Result<void> {
    auto ok = file->write(batch.data(), filled);
    filled = 0;
    return ok;
  };
  std::uint64_t total = 0;
  for (;;) {
    // remove() both tests for the cancel and uses it up, so a later download with the same id
    // starts without it.
    if (cancelled_downloads().remove(args->id)) {
      file->discard();
      return responder.resolve(failed("Canceled"));
    }
    // There is room for a whole chunk here: the batch starts empty and is at least one chunk long,
    // and the check after each read flushes it when less than a chunk is left.
    auto n = response->read(batch.data() + filled, chunk);
    if (!n) {
      file->discard();
      return responder.reject("Failed to read chunk: " + n.error());
    }
    if (*n == 0) {
      // Moving the finished file into place is the last write of the download.
      auto ok = flush();
      if (ok) ok = file->commit();
      if (!ok) {
        file->discard();
        return responder.reject("Failed to write chunk: " + ok.error());
      }
      // Drops a cancel that arrived after the last check, which would otherwise stop the next
      // download with this id.
      cancelled_downloads().remove(args->id);
      // The folder part of the path may hold bytes that are not UTF-8, so the path is converted
      // before it goes into the JSON answer.
      return responder.resolve(download_result(true, lossy_utf8(target), std::nullopt));
    }
    filled += *n;
    // With the standard chunk of 8192 each read triggers a flush. With a chunk of 3000 the batch
    // holds 3000, then 6000 bytes; 2192 are left, less than a chunk, so it is written then.
    if (batch.size() - filled < chunk) {
      if (auto ok = flush(); !ok) {
        file->discard();
        return responder.reject("Failed to write chunk: " + ok.error());
      }
    }
    total += *n;
    if (length) {
      if (auto ok = emit_download_progress(app, total, *length); !ok) {
        file->discard();
        return responder.reject("Failed to emit progress: " + ok.error());
      }
    }
  }
}

void download_file_to_memory(shell::App& app, shell::Invocation inv) {
  auto args = read_download_args(inv);
  if (!args) return inv.responder.reject(args.error());

  auto response = send_request(*args);
  if (!response) return inv.responder.reject(response.error());
  if (response->status() != 200) return inv.responder.reject("HTTP error: " + std::to_string(response->status()));
  const std::optional<std::uint64_t> length = response->content_length();

  // The name is checked before the body is read, so a refused name costs no transfer.
  auto target = resolve_download_path(app.directories(), args->filename);
  if (!target) return inv.responder.reject(target.error());

  // The body is read on the blocking pool; this task gives up its worker
  // meanwhile and the continuation runs on a worker again.
  auto body_source = std::make_shared<http::Response>(std::move(*response));
  shell::App* application = &app;
  app.runtime().blocking_then<Result<shell::Bytes>>(
      [body_source, id = args->id, length, application]() mutable {
        auto body = read_download_body(*body_source, id, length, *application);
        body_source.reset();  // closes the connection
        return body;
      },
      [responder = inv.responder, id = args->id, target = std::move(*target),
       application](Result<Result<shell::Bytes>> outcome) mutable {
        // The outer result reports whether the pool task itself ran through, the inner one carries
        // the reader's own error, such as "Canceled".
        if (!outcome) return responder.reject("Download task failed: " + outcome.error());
        if (!*outcome) return responder.reject(outcome->error());
        shell::Bytes& body = **outcome;
        cancelled_downloads().remove(id);
        std::shared_ptr<const shell::Bytes> copy;
        try {
          // The copy must be made before the body is moved into the answer below. If memory runs
          // out, only the cache file is given up; the caller still gets its bytes.
          copy = std::make_shared<const shell::Bytes>(body);
        } catch (const std::exception&) {
          std::fprintf(stderr, "[download_file_to_memory] Failed to persist %s: out of memory\n", target.c_str());
        }
        if (copy) {
          // Not waited for: the answer may arrive before the cache file exists, and a failed write
          // shows up only on standard error.
          application->runtime().spawn_blocking([target, copy] { persist_download(target, *copy); });
        }
        responder.resolve_bytes(std::move(body));
      });
}

void persist_download(const std::string& target, const shell::Bytes& bytes) {
  auto report = [&](const std::string& error) {
    std::fprintf(stderr, "[download_file_to_memory] Failed to persist %s: %s\n", target.c_str(), error.c_str());
  };
  auto file = PartialFile::create(target);
  if (!file) return report(file.error());
  // Returning early drops the uncommitted PartialFile, which deletes the temporary file.
  if (auto ok = file->write(bytes.data(), bytes.size()); !ok) return report(ok.error());
  if (auto ok = file->commit(); !ok) return report(ok.error());
}

}  // namespace vexa::app
