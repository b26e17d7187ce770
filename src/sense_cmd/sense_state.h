#pragma once
// What the on-device AI commands share while the program runs: the loaded picture engine with
// its last keyword set, the loaded face models, and the one model-pack download. One per
// program, in its Services; only the ONNX Runtime itself is process-wide.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "base/result.h"
#include "common/guarded.h"
#include "sense/concepts.h"
#include "sense/pack.h"
#include "sense/vision.h"

namespace mk::sense {
struct FaceModels;  // the face detector and face print sessions (sense/faces.h)
}

namespace mk {

// The picture engine for "clip-b32" as the commands share it, with the keyword set last built
// on it for one normalised word list.
struct SharedEngine {
  explicit SharedEngine(std::shared_ptr<sense::PictureEngine> e) : engine(std::move(e)) {}
  std::shared_ptr<sense::PictureEngine> engine;
  struct CachedSet {
    std::vector<std::string> words;
    std::shared_ptr<const std::vector<sense::Concept>> concepts;
  };
  Guarded<std::optional<CachedSet>> keyword_cache;
};

// A running model-pack download; also the payload of "sense-progress".
struct PackProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string file;
  bool operator==(const PackProgress&) const = default;
};
void to_json(nlohmann::ordered_json& j, const PackProgress& p);

struct SenseState {
  // Held for a whole load, so concurrent first callers share one engine; never while pictures
  // are scored. A job keeps the engine it took when drop_sense_caches empties the slot.
  Guarded<std::shared_ptr<SharedEngine>> engine_slot;
  Guarded<std::shared_ptr<sense::FaceModels>> face_model_slot;
  // Filled while a download runs: a second install is refused and sense_status reports it.
  Guarded<std::optional<PackProgress>> pack_progress_slot;
  std::atomic<bool> pack_cancel_flag{false};
  // The pack's table: the build's own; a test host may hand another (loopback addresses,
  // files it made) before the first call.
  std::vector<sense::PackItem> pack = sense::pack_items();
  // Engines loaded so far (for tests: concurrent first calls load one).
  std::atomic<std::uint64_t> engine_loads{0};
};

// In a test build, the table of the file MAVIKORD_TEST_PACK_TABLE names in place of the
// build's; nothing in any other build.
void take_test_pack_table(SenseState& state);
bool test_pack_table_allowed();

// The state registered with `services` (made by the module's registration). Never null after it.
SenseState& sense_state(Services& services);

// The shared engine, loading it on first use (or after drop_sense_caches) with one picture
// thread; a failed load keeps nothing, so the next call tries again. Fails with the loader's
// sentence. Safe for concurrent use by multiple threads.
Result<std::shared_ptr<SharedEngine>> shared_picture_engine(Services& services);

// The keyword set for `words`: trimmed, blanks dropped, sorted in byte order, de-duplicated, the
// first 400 kept; reused while the same list comes again, else built (the whole call fails with
// the text model's fragment). Safe for concurrent use by multiple threads.
Result<std::shared_ptr<const std::vector<sense::Concept>>> concepts_for_words(SharedEngine& engine,
                                                                            const std::vector<std::string>& words);

// Empties the engine slot, then the face model slot; nothing is reloaded here.
void drop_sense_caches(Services& services);

}  // namespace mk
