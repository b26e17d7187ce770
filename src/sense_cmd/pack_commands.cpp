#include "sense_cmd/pack_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "app/config.h"
#include "common/http_client.h"
#include "common/http_status.h"
#include "platform/long_wait.h"
#include "platform/private_files.h"
#include "sense_cmd/sense_paths.h"
#include "sense_cmd/sense_state.h"

namespace mk {

namespace fs = std::filesystem;

namespace {

// How far an archive member may inflate past its listed size before the extraction stops.
constexpr std::uint64_t kMemberGrowth = 4;

std::string checksum_sentence(const sense::PackItem& item) {
  return fmt::format("{} didn't match its published checksum, so it wasn't kept. Try again later.", item.file);
}

std::string last_segment(const std::string& url) {
  auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::string user_agent(const Services& services) {
  return fmt::format("Mavikord/{} ({})", Config{}.version, services.opening.support_address);
}

// A full disk or a used-up quota, which the user can do something about, by the system's number.
bool disk_full(const Failure& why) { return why.code == ENOSPC || why.code == EDQUOT; }

std::string saving_failure(const Failure& why, const fs::path& models) {
  if (disk_full(why))
    return fmt::format("Couldn't save the download: the disk holding {} is full. Free up some space and try again.",
                       models.string());
  return fmt::format("Couldn't save the download: {}", why.words());
}

// Temporaries of a failed item; a file that can't be removed is taken again by the next install.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

struct Fetch {
  Services& services;
  EventSink& events;
  SenseState& state;
  const PackLimits& limits;
  const HttpClient& client;
  const fs::path& models;
  std::uint64_t total = 0;
  std::uint64_t done = 0;

  void report(const std::string& file) {
    PackProgress p{done, total, file};
    *state.pack_progress_slot.lock() = p;
    nlohmann::ordered_json j;
    to_json(j, p);
    events.emit(event::sense_progress, j);
  }

  Status item(const sense::PackItem& item) {
    const fs::path destination = models / item.file;
    {
      std::error_code ec;
      fs::create_directories(destination.parent_path(), ec);
      if (ec) return fail(ec.message());
    }
    HttpRequest request = HttpRequest::get(download_url(item));
    request.header("User-Agent", user_agent(services));
    HttpSendOptions options;
    options.total_limit = std::chrono::milliseconds(0);
    options.head_limit = limits.idle;
    options.still_wanted = [this] { return !state.pack_cancel_flag.load(); };
    auto answer = send_once_detailed(client, std::move(request), options);
    if (!answer && state.pack_cancel_flag.load()) return fail("Stopped.");
    if (!answer)
      return fail(fmt::format("Couldn't download {}: {}. Check the connection and try again.", item.file, answer.error().detail()));
    const long status = answer->status();
    if (status < 200 || status > 299)
      return fail(fmt::format("Couldn't download {}: the server said {}.", item.file, http_status_text(status)));

    // A temporary beside the pack, streamed as it arrives; only a matching digest renames it.
    const fs::path download = models / download_name(item);
    MK_ASSIGN(file, NewFile::create(download.string()));
    const std::uint64_t before = done;
    std::uint64_t received = 0;
    bool stopped = false;
    bool oversized = false;
    std::optional<Failure> written_failure;
    auto cancelled = [&]() -> Status {
      if (state.pack_cancel_flag.load()) {
        stopped = true;
        return fail("Stopped.");
      }
      return ok();
    };
    auto sink = [&](std::string_view piece) -> Status {
      MK_TRY(cancelled());
      // A plain item can't be longer than its listed size and still match its digest: stop
      // before a runaway server fills the disk.
      if (item.member.empty() && received + piece.size() > item.size) {
        oversized = true;
        return fail(checksum_sentence(item));
      }
      if (auto w = file.write(piece); !w) {
        written_failure = w.error();
        return fail(saving_failure(w.error(), models));
      }
      received += piece.size();
      done = before + std::min(received, item.size);
      report(item.file);
      return ok();
    };
    // A download may take minutes: it gives up its place in the command lane meanwhile.
    LongWaitScope waiting;
    auto read = read_response_watched(*answer, sink, limits.idle, limits.tick, cancelled);
    if (!read) {
      (void)file.close();
      // A part that couldn't be written is of no use to the next install (it starts the file
      // afresh) and, on a full disk, would keep the disk full.
      if (stopped || oversized || written_failure) remove_quietly(download);
      if (stopped || oversized || written_failure) return read;
      return fail(fmt::format("The download of {} was cut off: {}", item.file, read.error()));
    }
    if (auto closed = file.close(); !closed) {
      remove_quietly(download);
      return fail(saving_failure(closed.error(), models));
    }
    if (auto installed = install_pack_files(download, destination, item); !installed) {
      // Unpacking that ran out of room: the archive goes too, or the disk stays full.
      if (disk_full(installed.error())) {
        remove_quietly(download);
        return fail(saving_failure(installed.error(), models));
      }
      return fail(installed.error());
    }
    done = before + item.size;
    return ok();
  }
};

}  // namespace

std::string download_name(const sense::PackItem& item) {
  std::string segment = last_segment(item.url);
  return ".download-" + (segment.empty() ? std::string("file") : segment);
}

std::string extracted_name(const std::string& download) {
  // The leading dot of the temporary name is no extension.
  auto dot = download.rfind('.');
  if (dot == std::string::npos || dot == 0) return download + ".lib";
  return download.substr(0, dot) + ".lib";
}

std::string download_url(const sense::PackItem& item) {
  const std::string base = service_url("MODELS", "");
  if (base.empty()) return item.url;
  return base + "/" + last_segment(item.url);
}

Status install_pack_files(const fs::path& download, const fs::path& destination, const sense::PackItem& item) {
  fs::path candidate = download;
  if (!item.member.empty()) {
    candidate = download.parent_path() / extracted_name(download.filename().string());
    const std::uint64_t most = item.size > UINT64_MAX / kMemberGrowth ? UINT64_MAX : item.size * kMemberGrowth;
    if (auto extracted = sense::install_download(download, item.member, candidate, most); !extracted) {
      // What was unpacked before the failure is never used; the archive stays for the caller.
      remove_quietly(candidate);
      return extracted;
    }
    remove_quietly(download);
  }
  auto digest = sense::file_sha256(candidate);
  if (!digest || item.sha256.empty() || *digest != item.sha256) {
    remove_quietly(candidate);
    return fail_system(0, checksum_sentence(item));
  }
  std::error_code ec;
  // Replacing is the point: an older or damaged model file gives way to the checked one.
  fs::rename(candidate, destination, ec);
  if (ec) return fail_system(ec.value(), ec.message());
  return {};
}

nlohmann::ordered_json sense_status(Services& services) {
  SenseState& state = sense_state(services);
  const fs::path models = resolve_sense_paths(services.folders).value_or(fs::path());
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["installed"] = sense::pack_installed(models, state.pack);
  j["downloadBytes"] = sense::pack_total_bytes(state.pack);
  auto progress = *state.pack_progress_slot.lock();
  if (progress) to_json(j["downloading"], *progress);
  else j["downloading"] = nullptr;
  j["folder"] = models.string();
  j["model"] = kPackCredit;
  return j;
}

Status sense_install(Services& services, EventSink& events, const PackLimits& limits) {
  SenseState& state = sense_state(services);
  auto models = resolve_sense_paths(services.folders);
  if (!models) return fail("No settings folder");
  const std::uint64_t total = sense::pack_total_bytes(state.pack);
  {
    auto slot = state.pack_progress_slot.lock();
    if (*slot) return fail("The download is already running.");
    *slot = PackProgress{0, total, ""};
  }
  auto run = [&]() -> Status {
    state.pack_cancel_flag.store(false);
    std::error_code ec;
    fs::create_directories(*models, ec);
    if (ec) return fail(fmt::format("Couldn't make {}: {}", models->string(), ec.message()));
    const auto to_fetch = sense::pack_items_to_fetch(*models, state.pack);
    std::uint64_t done = 0;
    for (const auto& item : state.pack)
      if (std::none_of(to_fetch.begin(), to_fetch.end(), [&](const auto& f) { return f.file == item.file; })) done += item.size;
    HttpClientSettings settings;
    settings.connect_limit = limits.connect;
    settings.total_limit = std::chrono::milliseconds(0);
    MK_ASSIGN(client, shared_http_client(settings));
    Fetch fetch{services, events, state, limits, client, *models, total, done};
    for (const auto& item : to_fetch) MK_TRY(fetch.item(item));
    return ok();
  };
  Status outcome = run();
  *state.pack_progress_slot.lock() = std::nullopt;
  nlohmann::ordered_json closing;
  to_json(closing, PackProgress{0, 0, ""});
  events.emit(event::sense_progress, closing);
  if (outcome) drop_sense_caches(services);
  return outcome;
}

void sense_cancel(Services& services) { sense_state(services).pack_cancel_flag.store(true); }

Status sense_remove(Services& services) {
  drop_sense_caches(services);
  auto models = resolve_sense_paths(services.folders);
  if (!models) return fail("No settings folder");
  std::error_code ec;
  const auto st = fs::symlink_status(*models, ec);
  if (ec || !fs::exists(st)) return ok();
  // The user asked for the pack to go; the folder holds nothing else of theirs.
  fs::remove_all(*models, ec);
  if (ec) return fail(fmt::format("Couldn't delete {}: {}", models->string(), ec.message()));
  return ok();
}

}  // namespace mk
