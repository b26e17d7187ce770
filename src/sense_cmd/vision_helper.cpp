/*
 * Each question about a picture becomes one run of the helper program, whose standard output is
 * parsed as JSON into the label and face records. The runs share run_helper, and the picture
 * requests sort failures in one order: not a file, not started, out of time, ended in failure,
 * unreadable answer. Keyword jobs are pulled from one queue by a fixed set of threads, which ask
 * picture by picture and merge the labels of each job. Faces and the version are asked on the
 * caller's own thread, one run at a time.
 */
#include "sense_cmd/vision_helper.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/numbers.h"
#include "common/path_checks.h"
#include "common/text.h"
#include "photos/develop_client.h"
#include "platform/file_reads.h"
#include "platform/process.h"

namespace mk {

namespace {

// Whole seconds, cut and not rounded: 120000 ms gives "120", 1500 ms gives "1" and anything under
// a second "0".
std::string limit_seconds(std::chrono::milliseconds limit) {
  return fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

// `args` holds only the command and its operands; it is taken by value because the helper's path
// has to go in front as the first element.
std::expected<ProcessResult, StartFailure> run_helper(const std::filesystem::path& helper,
                                                      std::vector<std::string> args, std::chrono::milliseconds limit) {
  args.insert(args.begin(), helper.string());
  ProcessOptions options;
  options.time_limit = limit;
  return run_process(args, options);
}

std::string trimmed_error(const ProcessResult& r) {
  return std::string(trim_unicode_white_space(lossy_utf8(r.err)));
}

// Reads `member` of the helper's one JSON value as T; a missing member counts as null.
template <class T>
Result<T> read_member(const strict::Node& root, std::string_view member) {
  T out{};
  bool absent = false;
  // Declared optional so that a missing member ends in the `absent` flag instead of a record
  // error, which lets the check below word it as a null.
  strict::Field field{member, strict::Need::optional, [&out](strict::Value v) { return strict::read_value(v, out); },
                      [&absent] { absent = true; }};
  auto r = strict::read_record(strict::Value{&root, false}, "answer", std::span<const strict::Field>(&field, 1));
  if (!r) return fail(r.error().text);
  // The wording names a sequence because both callers read a list; a T of another kind would need
  // its own text.
  if (absent) return fail(fmt::format("invalid type: null, expected a sequence"));
  return out;
}

struct MergedLabel {
  std::string label;
  double best = 0;
};

// Keeps the highest confidence of each trimmed label over all pictures of a job. With min 0.3,
// {cat 0.4, dog 0.9} and {" cat " 0.7} give dog 0.9, cat 0.7.
std::vector<VisionLabel> merge_labels(const std::vector<std::vector<VisionLabel>>& lists, double min) {
  std::map<std::string, double> best;
  for (const auto& list : lists)
    for (const auto& entry : list) {
      std::string label(trim_unicode_white_space(entry.label));
      // A confidence equal to `min` is kept.
      if (label.empty() || entry.confidence < min) continue;
      auto [it, fresh] = best.try_emplace(label, 0.0);
      if (entry.confidence > it->second) it->second = entry.confidence;
    }
  std::vector<VisionLabel> out;
  out.reserve(best.size());
  for (auto& [label, confidence] : best) out.push_back({label, confidence});
  // The map hands the labels over in byte order, and the stable sort keeps that order among equal
  // confidences, so the result doesn't depend on the order of the pictures.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.confidence > b.confidence; });
  return out;
}

}  // namespace

std::string lowest_confidence_text(double min) { return write_plain_number(min); }

Result<std::vector<VisionLabel>> vision_classify_request(const std::filesystem::path& helper, const std::string& picture,
                                                         double min, const VisionHelperLimits& limits) {
  // The helper opens what it is given: a FIFO held it until its limit.
  if (auto refused = not_a_file_refusal(picture)) return fail(std::move(*refused));
  auto run = run_helper(helper, {"classify", picture, lowest_confidence_text(min)}, limits.picture);
  if (!run) return fail("Couldn't start the on-device keyword helper: " + run.error().why);
  // Asked before the exit status, so a run stopped at its limit gets this sentence and not
  // whatever it had written to its error output.
  if (run->timed_out)
    return fail(fmt::format("The on-device keyword helper didn't answer within {} seconds, so it was stopped.",
                            limit_seconds(limits.picture)));
  if (!run->succeeded()) {
    std::string err = trimmed_error(*run);
    // The helper's own words win; the general sentence stands in only when it wrote nothing but
    // white space.
    return fail(err.empty() ? "The on-device keyword helper failed." : err);
  }
  auto tree = strict::parse(run->out);
  if (!tree) return fail("The on-device keyword helper's answer couldn't be read: " + strict::describe(tree.error(), run->out));
  return read_member<std::vector<VisionLabel>>(*tree, "labels");
}

std::vector<ClassifyResult> run_keyword_helper_jobs(const std::vector<VisionJob>& jobs, const std::filesystem::path& helper,
                                                    double min, const VisionHelperLimits& limits) {
  std::mutex queue_lock;
  // Pointers into `jobs`, which stay good because the threads are joined before this function
  // returns.
  std::deque<const VisionJob*> queue;
  for (const auto& j : jobs) queue.push_back(&j);
  std::mutex result_lock;
  std::vector<ClassifyResult> results;
  results.reserve(jobs.size());

  auto keyword_helper_thread = [&] {
    for (;;) {
      const VisionJob* job = nullptr;
      {
        // Held only while a job is taken; the helper runs happen outside both locks, or the
        // threads would wait for one another.
        std::lock_guard lock(queue_lock);
        if (queue.empty()) return;
        job = queue.front();
        queue.pop_front();
      }
      std::vector<std::vector<VisionLabel>> lists;
      std::optional<std::string> last_failure;
      bool some_succeeded = false;
      for (const auto& picture : job->images) {
        auto labels = vision_classify_request(helper, picture, min, limits);
        if (labels) {
          some_succeeded = true;
          lists.push_back(std::move(*labels));
        } else {
          last_failure = labels.error();
        }
      }
      std::lock_guard lock(result_lock);
      // An error is reported only when no picture gave an answer: one success out of three hides
      // the other two failures, and after three failures the last one is told. A job without
      // images gets no labels and no error.
      results.push_back({job->path, merge_labels(lists, min), some_succeeded ? std::nullopt : last_failure});
    }
  };
  {
    // The jthreads join when this block closes, so `results` is complete and can be returned
    // without its lock.
    std::vector<std::jthread> threads;
    // Read on the calling thread and copied into each worker, which then enters that group itself
    // before it starts a helper.
    const auto group = current_helper_group();
    // The number of threads is the same for any number of jobs; those that find the queue empty
    // return at once.
    for (int i = 0; i < kKeywordHelperThreads; ++i)
      threads.emplace_back([&keyword_helper_thread, group] {
        HelperGroupScope scope(group);  // the helpers it starts are the command's
        keyword_helper_thread();
      });
  }
  return results;
}

// Goes through the pictures one after another; a failure fills the error of its own record and the
// loop carries on, so the results match `images` in number and order.
std::vector<FaceResult> run_vision_faces(const std::vector<std::string>& images, const std::filesystem::path& helper,
                                         const VisionHelperLimits& limits) {
  std::vector<FaceResult> out;
  out.reserve(images.size());
  for (const auto& image : images) {
    FaceResult r{image, "vision", {}, std::nullopt};
    if (auto refused = not_a_file_refusal(image)) {
      r.error = std::move(*refused);
      out.push_back(std::move(r));
      continue;
    }
    auto run = run_helper(helper, {"faces", image}, limits.picture);
    if (!run) {
      r.error = run.error().why;
    } else if (run->timed_out) {
      r.error = fmt::format("The helper didn't answer within {} seconds, so it was stopped.", limit_seconds(limits.picture));
    } else if (!run->succeeded()) {
      r.error = trimmed_error(*run);
    } else {
      auto tree = strict::parse(run->out);
      // Unparsable output and a bad "faces" member meet in one failure; its text is dropped for
      // the sentence below, so an empty one will do.
      auto faces = tree ? read_member<std::vector<VisionFace>>(*tree, "faces") : Result<std::vector<VisionFace>>(fail(""));
      if (faces) r.faces = std::move(*faces);
      else r.error = "The helper's answer couldn't be read.";
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> vision_helper_version(const std::filesystem::path& helper, const VisionHelperLimits& limits) {
  auto run = run_helper(helper, {"version"}, limits.version);
  if (!run || run->timed_out) return std::nullopt;
  // The strict parser acts as a gate, and the text is then parsed again because json_text works on
  // a nlohmann value.
  if (!strict::parse(run->out)) return std::nullopt;
  try {
    const auto answer = nlohmann::json::parse(run->out);
    // Valid JSON that isn't an object, or has no "version", still counts as an answer and gives
    // the text of null, not none.
    if (!answer.is_object()) return json_text(nullptr);
    auto it = answer.find("version");
    return json_text(it == answer.end() ? nlohmann::json(nullptr) : *it);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> vision_helper_version(const VisionHelperLimits& limits) {
  auto helper = locate_vision_helper();
  if (!helper) return std::nullopt;
  return vision_helper_version(*helper, limits);
}

}  // namespace mk
