// The desktop window under a virtual display: the page shows, calls and events pass the
// bridge, a later start hands its tracks over, and a report prints to PDF.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <filesystem>

#include <cairo.h>
#include <gtest/gtest.h>

#include <thread>
#include <gtk/gtk.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <clocale>

#include "app/config.h"
#include "app/startup.h"
#include "child.h"
#include "offload/io/fault_io.h"
#include "offload/io/posix_io.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "common/path_checks.h"
#include "shell/asset_read.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/single_instance.h"
#include "support/hung_mount.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace mk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long any wait here may take before the test gives up, as the end-to-end harness's
// SLOW_MS: a window on a machine busy with the rest of the suite answers far slower than a
// quiet one. Only a failing test waits this long.
constexpr std::chrono::milliseconds kSlow = 60s;

bool has_display() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}

template <class Pred>
bool loop_until(Pred pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    GtkShell::iterate();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Forwards to the window and remembers what went, with the list as it stood at that moment.
struct WatchingSink final : EventSink {
  WatchingSink(EventSink& to, OpenedFiles& opened) : to(to), opened(opened) {}
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex);
      sent.push_back({std::string(name), nlohmann::json(payload)});
      list_then = opened.with([](auto& l) { return l; });
    }
    to.emit(name, payload);
  }
  EventSink& to;
  OpenedFiles& opened;
  std::mutex mutex;
  std::vector<test::SentEvent> sent;
  std::vector<std::string> list_then;
};

struct GtkTest : ::testing::Test {
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset); ./test.sh starts Xvfb";
    // A keyring of the case's own: one shared by the whole suite that has died would keep each
    // window's first look at it waiting until the case's time runs out.
    keyring = std::make_unique<test::PrivateKeyring>(bus_dir.path());
    if (!keyring->ready() && keyring->daemon_pid() > 0) FAIL() << "the keyring is gone: " << keyring->why_not();
    if (!keyring->ready()) keyring.reset();  // none installed: the window goes without, as a user's may
    chmod(runtime.str().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
    auto c = generate_context(embedded_assets());
    ASSERT_TRUE(c);
    ctx = std::make_unique<AppContext>(std::move(*c));
    scope = std::make_unique<AssetScope>(ctx->config.asset_allow, ctx->config.asset_deny);
  }
  void start(GtkShellOptions options = {}) {
    auto s = GtkShell::create(*ctx, *scope, std::move(options));
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    services = std::make_unique<Services>(*shell, opened);
    services->shell = shell.get();
    services->offload_io = &io;
    register_all_commands(table, *services);
    pool = std::make_unique<WorkerPool>();
    dispatcher = std::make_unique<Dispatcher>(table, *pool, *shell);
    router = std::make_unique<IpcRouter>(*ctx, *dispatcher, *shell, *pool, UpdaterOptions{});
    shell->set_router(router.get());
    ASSERT_TRUE(shell->open_main());
    ASSERT_TRUE(loop_until([&] { return shell->loaded("main"); }, kSlow)) << "the page didn't load";
  }
  void TearDown() override {
    // A copy still running (a test that failed halfway) uses the window and the file access
    // below: it stops first, as at the program's exit.
    if (services) {
      EXPECT_TRUE(stop_background_work(services->background, kStopGrace)) << "a copy didn't stop";
    }
    pool.reset();
  }
  // A call made by the page itself, awaited.
  nlohmann::json page_call(const std::string& cmd, const nlohmann::json& args) {
    std::string script = "window.__t = undefined; window.webkit.messageHandlers.mavikord.postMessage(" +
                         nlohmann::json{{"cmd", cmd}, {"args", args}}.dump() + ").then(r => { window.__t = r; }); 0";
    EXPECT_TRUE(shell->evaluate("main", script, kSlow));
    nlohmann::json out;
    loop_until([&] {
      auto v = shell->evaluate("main", "window.__t === undefined ? null : window.__t", kSlow);
      if (v && *v != "null") out = nlohmann::json::parse(nlohmann::json::parse(*v).get<std::string>());
      return !out.is_null();
    }, kSlow);
    return out;
  }
  // The page's last answer as the page itself reads it, keys in the order it holds them.
  std::string last_text() {
    auto v = shell->evaluate("main", "JSON.stringify(JSON.parse(window.__t))", kSlow);
    return v ? nlohmann::json::parse(*v).get<std::string>() : std::string();
  }

  test::TempDir bus_dir;
  std::unique_ptr<test::PrivateKeyring> keyring;
  test::TempHome home;
  test::TempDir runtime;
  // The file access the offload runs use; a test may slow a card down with it.
  FaultIo io{posix_io()};
  std::unique_ptr<AppContext> ctx;
  OpenedFiles opened;
  std::unique_ptr<Services> services;
  std::unique_ptr<AssetScope> scope;
  std::unique_ptr<GtkShell> shell;
  CommandTable table;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<IpcRouter> router;
};

TEST_F(GtkTest, WindowShowsThePageAndTheBridgeAnswers) {
  start();
  // The first answer waits for WebKit to start its processes and load the page, which on a
  // machine busy with the rest of the suite takes far longer than any later call.
  auto env = shell->evaluate("main", "JSON.stringify(window.__MAVIKORD__)", kSlow);
  ASSERT_TRUE(env) << env.error();
  auto e = nlohmann::json::parse(nlohmann::json::parse(*env).get<std::string>());
  EXPECT_EQ(e["platform"], "linux");
  EXPECT_EQ(e["sep"], "/");
  EXPECT_EQ(e["window"], "main");
  auto origin = shell->evaluate("main", "location.origin + ' ' + window.isSecureContext + ' ' + !!crypto.subtle", kSlow);
  ASSERT_TRUE(origin);
  EXPECT_EQ(*origin, "\"mavikord://localhost true true\"");
  // Every stylesheet the page links is taken (WebKit refuses one served with a wrong type).
  std::string styles;
  loop_until([&] {
    styles = shell->evaluate("main", "document.querySelectorAll('link[rel=stylesheet]').length + ' ' + Array.from(document.styleSheets).filter(s => s.cssRules.length > 0).length", kSlow).value_or("");
    return styles.size() >= 5 && styles[1] == styles[3];
  }, kSlow);
  ASSERT_GE(styles.size(), 5u);
  EXPECT_EQ(styles[1], styles[3]) << styles;

  EXPECT_EQ(page_call("plugin:app|version", nlohmann::json::object()), nlohmann::json::parse(R"({"ok":"0.9.1"})"));
  EXPECT_EQ(page_call("plugin:window|minimize", nlohmann::json::object())["error"],
            "Command plugin:window|minimize not allowed by ACL");
  EXPECT_EQ(page_call("plugin:window|set_title", {{"title", "Lofoten — day 2"}}), nlohmann::json::parse(R"({"ok":null})"));
  EXPECT_EQ(page_call("plugin:window|title", nlohmann::json::object())["ok"], "Lofoten — day 2");
  page_call("folder_signature", {{"targets", nlohmann::json::array()}});
  EXPECT_EQ(last_text(), R"({"ok":{"files":0,"bytes":0,"newest":0}})");

  // The window never leaves the program's own page.
  ASSERT_TRUE(shell->evaluate("main", "location.href = 'https://example.invalid/'; 0", kSlow));
  loop_until([] { return false; }, 500ms);
  EXPECT_EQ(shell->evaluate("main", "location.origin", kSlow).value_or(""), "\"mavikord://localhost\"");

  // The page opens a job window of its own; it gets the page with its own label.
  EXPECT_EQ(page_call("plugin:webview|create_webview_window", {{"label", "job-lx3k9a2"}, {"url", "index.html?job=1"}}),
            nlohmann::json::parse(R"({"ok":null})"));
  EXPECT_EQ(page_call("plugin:webview|create_webview_window", {{"label", "report-1"}})["error"],
            "A new window's label must begin with \"job-\".");
  ASSERT_TRUE(loop_until([&] { return shell->loaded("job-lx3k9a2"); }, kSlow));
  auto job_env = shell->evaluate("job-lx3k9a2", "window.__MAVIKORD__.window + ' ' + location.search", kSlow);
  ASSERT_TRUE(job_env);
  EXPECT_EQ(*job_env, "\"job-lx3k9a2 ?job=1\"");
  // A job window keeps the page's minimum size, as the main window does.
  EXPECT_EQ(shell->minimum_size("job-lx3k9a2"), (std::pair{1040, 680}));
  EXPECT_EQ(shell->minimum_size("main"), (std::pair{1040, 680}));
  EXPECT_EQ(page_call("plugin:webview|create_webview_window",
                      {{"label", "job-lx3k9a3"}, {"minWidth", 1100}, {"minHeight", 700}}),
            nlohmann::json::parse(R"({"ok":null})"));
  EXPECT_EQ(shell->minimum_size("job-lx3k9a3"), (std::pair{1100, 700}));
  shell->close_window("job-lx3k9a3");

  // Closing asks the page first: it may keep the window (to save its job) and close it later.
  auto has_job = [&] {
    auto l = shell->window_labels();
    return std::find(l.begin(), l.end(), "job-lx3k9a2") != l.end();
  };
  ASSERT_TRUE(shell->evaluate("job-lx3k9a2", "window.__mavikordCloseRequested = () => true; 0", kSlow));
  shell->close_window("job-lx3k9a2");
  loop_until([] { return false; }, 1s);
  EXPECT_TRUE(has_job());
  ASSERT_TRUE(shell->evaluate("job-lx3k9a2", "window.__mavikordCloseRequested = () => false; 0", kSlow));
  shell->close_window("job-lx3k9a2");
  EXPECT_TRUE(loop_until([&] { return !has_job(); }, kSlow));

  // Events reach the page's handler.
  ASSERT_TRUE(shell->evaluate("main", "window.__seen = []; const prev = window.__mavikordEvent; "
                              "window.__mavikordEvent = (n, p) => { window.__seen.push([n, p]); prev && prev(n, p); }; 0", kSlow));
  shell->emit("offload-progress", {{"done", 3}});
  std::string seen;
  loop_until([&] {
    seen = shell->evaluate("main", "JSON.stringify(window.__seen)", kSlow).value_or("");
    return seen.find("offload-progress") != std::string::npos;
  }, kSlow);
  EXPECT_NE(seen.find("offload-progress"), std::string::npos);

  loop_until([] { return false; }, 500ms);  // let the page settle before the picture
  fs::path png = fs::path(MAVIKORD_BINARY_DIR) / "tests" / "shell" / "main-window.png";
  ASSERT_TRUE(shell->snapshot("main", png, kSlow));
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(cairo_image_surface_get_width(s), 1000);
  cairo_surface_flush(s);
  const unsigned char* px = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s), h = cairo_image_surface_get_height(s);
  std::set<uint32_t> colours;
  for (int y = 0; y < h; y += 7)
    for (int x = 0; x < cairo_image_surface_get_width(s); x += 7) colours.insert(*reinterpret_cast<const uint32_t*>(px + y * stride + x * 4));
  cairo_surface_destroy(s);
  EXPECT_GT(colours.size(), 3u) << "the window looks blank";
  // And the screen as a person would see it.
  if (find_program("import"))
    run_process({"import", "-window", "root", (fs::path(MAVIKORD_BINARY_DIR) / "tests" / "shell" / "screen.png").string()},
                {.time_limit = 20s});
}

TEST_F(GtkTest, MessageDialogAnswersWhichButtonWasPressed) {
  start();
  for (int answer : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
    std::optional<Result<nlohmann::json>> reply;
    shell->window_facility("plugin:dialog|message",
                           {{"message", "Delete 3 backups?"}, {"kind", "warning"}, {"buttons", "okCancel"}}, "main",
                           [&](Result<nlohmann::ordered_json> r) { reply = r; });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(loop_until([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* w = all; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
      g_list_free(all);
      return dialog != nullptr;
    }, kSlow));
    gtk_dialog_response(GTK_DIALOG(dialog), answer);
    ASSERT_TRUE(loop_until([&] { return reply.has_value(); }, kSlow));
    ASSERT_TRUE(*reply);
    EXPECT_EQ(**reply, answer == GTK_RESPONSE_OK);
  }
}

TEST_F(GtkTest, ALaterStartHandsItsTracksToTheRunningWindow) {
  start();
  test::write_file(home.path() / "Day one.gpx", "<gpx/>");
  test::write_file(home.path() / "DAY TWO.GPX", "<gpx/>");
  const std::string one = (home.path() / "Day one.gpx").string(), two = (home.path() / "DAY TWO.GPX").string();

  // The later start below has this test's data folder: it must find this instance.
  auto instance = SingleInstance::acquire(*app_data_dir(), {"mavikord"}, "/");
  ASSERT_TRUE(instance) << instance.error();
  ASSERT_TRUE(instance->running);
  WatchingSink sink(*shell, opened);
  GtkShell* gtk = shell.get();
  instance->running->serve([&sink, gtk](std::vector<std::string> argv, std::string) {
    on_opened_files(argv, sink.opened, sink, [gtk] { gtk->raise_main(); });
  });

  test::Child later({test::program_path(), one, "relative.gpx", two}, {{"XDG_RUNTIME_DIR", runtime.str()}, {"HOME", home.path().string()}});
  std::optional<int> status;
  loop_until([&] { return (status = later.wait(0ms)).has_value(); }, kSlow);
  ASSERT_TRUE(status) << "the later start didn't end";
  EXPECT_EQ(*status, 0) << later.err();
  auto sent = [&sink] {
    std::lock_guard lock(sink.mutex);
    return sink.sent.size();
  };
  loop_until([&] { return sent() >= 1; }, kSlow);

  {
    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.sent[0].name, "open-files");
    EXPECT_EQ(sink.sent[0].payload, nlohmann::json({one, two}));
    EXPECT_EQ(sink.list_then, (std::vector<std::string>{one, two}));
    EXPECT_EQ(shell->window_labels(), std::vector<std::string>{"main"});
  }

  // A bridge asked for while the window runs opens no second program over its files.
  test::Child bridge({test::program_path(), "--serve", "--port", "0", one},
                     {{"XDG_RUNTIME_DIR", runtime.str()}, {"HOME", home.path().string()}});
  std::optional<std::string> said;
  loop_until([&] { return (said = bridge.read_line(10ms)).has_value(); }, 15s);
  EXPECT_EQ(said, "Mavikord is already open in its window; the files went there.");
  loop_until([&] { return (status = bridge.wait(0ms)).has_value(); }, 15s);
  EXPECT_EQ(status, 0) << bridge.err();
  loop_until([&] { return sent() >= 2; }, kSlow);
  std::lock_guard lock(sink.mutex);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].payload, nlohmann::json({one}));
}

TEST_F(GtkTest, ReportPrintsToPdfWithoutRunningItsScripts) {
  fs::path pdf = runtime / "report.pdf";
  bool printed = false;
  GtkShellOptions options;
  options.print_to_pdf = pdf;
  options.on_printed = [&](const std::string&, bool) { printed = true; };
  start(std::move(options));
  fs::create_directories(home.path() / "Rapports été");
  fs::path report = home.path() / "Rapports été" / "Tournée #1 ü.html";
  test::write_file(report,
                   "<!doctype html><html><head><meta charset=utf-8><title>Shoot report</title></head><body>"
                   "<h1>Shoot report Lofoten</h1><p>Día uno: 412 frames</p>"
                   "<script>document.body.innerHTML = 'SCRIPT RAN';</script></body></html>");

  auto print = [&](const fs::path& p) {
    std::optional<Result<nlohmann::ordered_json>> answer;
    dispatcher->dispatch({"print_report", {{"path", p.string()}}, "main", [&](Result<nlohmann::ordered_json> r) { answer = r; }});
    EXPECT_TRUE(loop_until([&] { return answer.has_value(); }, kSlow));
    return answer.value_or(fail("no answer"));
  };
  EXPECT_EQ(print(home.path() / "gone.html").error(), "The report file isn't there any more.");
  auto r = print(report);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  ASSERT_TRUE(loop_until([&] { return printed; }, kSlow)) << "nothing was printed";
  auto text = run_process({"pdftotext", pdf.string(), "-"}, {.time_limit = 20s});
  ASSERT_TRUE(text);
  EXPECT_NE(text->out.find("Shoot report Lofoten"), std::string::npos) << text->out;
  EXPECT_NE(text->out.find("Día uno"), std::string::npos);
  EXPECT_EQ(text->out.find("SCRIPT RAN"), std::string::npos);

  // A second report closes the first.
  ASSERT_TRUE(print(report));
  loop_until([&] {
    int n = 0;
    for (const auto& l : shell->window_labels()) n += l.starts_with("report-");
    return n == 1;
  }, kSlow);
  int reports = 0;
  for (const auto& l : shell->window_labels()) reports += l.starts_with("report-");
  EXPECT_EQ(reports, 1);
}

// The Offload screen in the desktop window while a card copies: the page driven as a user would
// (rail, typed paths, Copy and verify), its picture kept in the build folder as evidence.
TEST_F(GtkTest, OffloadScreenShowsALiveCopy) {
  // A card read at 4 MB/s, so its copy is surely still running when the picture is taken however
  // fast this machine's disks are.
  const fs::path card = home.path() / "cards" / "CARD01";
  std::string block(4'000'000, '\0');
  for (int i = 0; i < 12; ++i) {
    for (std::size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i * 31 + k / 4096);
    test::write_file(card / "PRIVATE" / "M4ROOT" / "CLIP" / ("C" + std::to_string(1000 + i) + ".MP4"), block);
  }
  io.throttle(card.string(), 4'000'000);
  const fs::path a = home.path() / "drive-a", b = home.path() / "drive-b";
  fs::create_directories(a);
  fs::create_directories(b);
  start();
  ASSERT_TRUE(shell->evaluate("main", "document.readyState", kSlow));

  auto js = [&](const std::string& script) { return shell->evaluate("main", script, kSlow).value_or(""); };
  auto wait_for = [&](const std::string& condition, std::chrono::milliseconds limit) {
    return loop_until([&] { return js("!!(" + condition + ")") == "true"; }, limit);
  };
  ASSERT_EQ(js(R"(window.__mk = {
    click(sel, text) { const e = [...document.querySelectorAll(sel)].find((x) => !text || x.textContent.trim() === text);
      if (!e) return false; e.click(); return true; },
    type(label, value) { const i = document.querySelector(`input[aria-label="${label}"]`); if (!i) return false;
      i.value = value; i.dispatchEvent(new Event("input", { bubbles: true })); return true; },
    enter(label) { document.querySelector(`input[aria-label="${label}"]`)
      .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return true; },
  }; true)"), "true");

  ASSERT_TRUE(wait_for(R"(document.querySelector('nav[aria-label="Mavikord"]'))", kSlow)) << "the rail didn't show";
  ASSERT_EQ(js(R"(__mk.click('nav[aria-label="Mavikord"] button', "Offload"))"), "true");
  ASSERT_TRUE(wait_for(R"(document.querySelector('[role="dialog"][aria-label="Offload"]'))", kSlow)) << "the rail's Offload entry didn't open the screen";

  auto add = [&](const std::string& label, const fs::path& path) {
    ASSERT_EQ(js("__mk.type(" + nlohmann::json(label).dump() + ", " + nlohmann::json(path.string()).dump() + ")"), "true");
    loop_until([] { return false; }, 100ms);  // the page draws the typed text before Enter reads it
    ASSERT_EQ(js("__mk.enter(" + nlohmann::json(label).dump() + ")"), "true");
  };
  add("Card or folder path", card);
  ASSERT_TRUE(wait_for(R"(document.querySelector('.source[aria-label="CARD01"] .roll code'))", kSlow)) << js("document.body.innerText");
  add("Drive or folder path", a);
  add("Drive or folder path", b);
  ASSERT_TRUE(wait_for("document.querySelectorAll('.offload .dest .ok').length === 2", kSlow)) << js("document.body.innerText");
  // Cards other tests mount at the same time join the sources by themselves: only ours is copied.
  ASSERT_EQ(js(R"((() => { for (const s of document.querySelectorAll('.source:not([aria-label="CARD01"])'))
      [...s.querySelectorAll('button')].find((b) => b.textContent === 'Remove')?.click();
    return __mk.click('.offload button.primary', "Copy and verify"); })())"), "true");
  // Folders on the computer's own disk count as no separate drive: the screen asks first, in a
  // message box of the window's own, and the user copies anyway.
  GtkWidget* question = nullptr;
  ASSERT_TRUE(loop_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) question = GTK_WIDGET(w->data);
    g_list_free(all);
    return question != nullptr;
  }, kSlow)) << "the separate-drives question wasn't asked";
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_for("/ files · /.test(document.querySelector('.queue-card.running .live')?.textContent ?? '')", kSlow))
      << "no live progress: " << js("document.querySelector('.queue') ? document.querySelector('.queue').innerText : document.body.innerText");

  // A moment more, so the picture shows files done and a speed rather than the first instant.
  wait_for("/[1-9][0-9]* of [0-9]+ files/.test(document.querySelector('.queue-card.running .live')?.textContent ?? '')", 8s);
  fs::path png = fs::path(MAVIKORD_BINARY_DIR) / "tests" / "shell" / "offload-window.png";
  ASSERT_TRUE(shell->snapshot("main", png, kSlow));
  EXPECT_EQ(js("!!document.querySelector('.queue-card.running')"), "true") << "the copy ended before the picture";
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(cairo_image_surface_get_width(surface), 1000);
  cairo_surface_destroy(surface);

  // Stop the copy so the test ends with nothing running; it stays resumable. The queue names
  // the run only once its runner has started it, which on a busy machine comes late.
  std::string id, state;
  ASSERT_TRUE(loop_until([&] {
    const auto entries = page_call("offload_queue_get", nlohmann::json::object())["ok"]["entries"];
    if (entries.empty()) return false;
    state = entries[0]["state"].is_string() ? entries[0]["state"].get<std::string>() : "";
    if (entries[0]["offloadId"].is_string()) id = entries[0]["offloadId"];
    return (state == "running" && !id.empty()) || (state != "waiting" && state != "running");
  }, kSlow)) << "the queue never named the running copy";
  if (state == "running") page_call("offload_cancel", {{"id", id}});  // false only when it has just ended
  EXPECT_TRUE(loop_until([&] { return !page_call("offload_queue_get", nlohmann::json::object())["ok"]["running"].get<bool>(); }, kSlow))
      << "the copy didn't stop";
}

// GTK sets the process's locale from LANG at start-up; under German the C library reads "1.5"
// as 1. The window's numbers still read and write as exiftool, ffprobe and the page write them.
// A picture of a drive that hangs, asked by the page: WebKit asks for it on the window's
// event loop, and the page, its calls and a SIGTERM (heard on the same loop) must not wait
// with it. The picture fails within a short while, saying the drive doesn't answer.
TEST_F(GtkTest, APictureOfAHungDriveHoldsUpNeitherThePageNorTheStop) {
  const test::HungMountRun run = test::run_beside_hung_drive(
      [&](const test::HungDrive& hung) -> int {
        start();
        if (!shell || !shell->loaded("main")) return 1;
        scope->allow_folder(hung.folder);
        hung.step(2);
        const std::string src = "asset://localhost/" + percent_encode_path(hung.folder.string() + "/IMG_1.jpg");
        const std::string script =
            "window.__img = 'waiting'; const i = new Image(); i.onload = () => { window.__img = 'loaded'; };"
            "i.onerror = () => { window.__img = 'failed'; }; i.src = " + nlohmann::json(src).dump() +
            "; document.body.appendChild(i); 0";
        if (!shell->evaluate("main", script, kSlow)) return 2;
        loop_until([] { return false; }, 500ms);  // the picture's request waits on the drive by now
        hung.step(3);
        const auto asked = std::chrono::steady_clock::now();
        if (page_call("plugin:app|version", nlohmann::json::object()) != nlohmann::json::parse(R"({"ok":"0.9.1"})"))
          return 3;
        if (std::chrono::steady_clock::now() - asked > 10s) return 4;
        hung.step(5);
        const bool failed = loop_until([&] { return shell->evaluate("main", "window.__img", kSlow).value_or("") == "\"failed\""; },
                                       kAssetOpenLimit + 10s);
        if (!failed) return 5;
        hung.step(6);
        shell->stop_on_signals();
        std::thread([] {
          std::this_thread::sleep_for(300ms);
          ::kill(::getpid(), SIGTERM);
        }).detach();
        const auto stopped = std::chrono::steady_clock::now();
        shell->run();
        if (std::chrono::steady_clock::now() - stopped > 10s) return 7;
        // What the program does next: with an open still waiting it ends at once.
        if (asset_reads_end_within(1s)) return 8;
        return 0;
      },
      100s, {.answers_first = true});
  if (!run.skip_reason.empty()) GTEST_SKIP() << run.skip_reason;
  EXPECT_TRUE(run.ended) << "waited on the hung drive in step " << run.last_step;
  EXPECT_EQ(run.code, 0) << "failed in step " << run.code;
}

TEST(WindowLocale, NumbersReadAndWriteAsInCUnderGerman) {
  if (!has_display()) GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY unset); ./test.sh starts Xvfb";
  if (locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr)) freelocale(de);
  else GTEST_SKIP() << "the de_DE.UTF-8 locale isn't generated here (scripts/setup.sh makes it)";
  test::TempDir runtime;
  chmod(runtime.str().c_str(), 0700);
  test::Child child({SHELL_LOCALE_CHILD}, {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", test::kUnset}, {"LC_NUMERIC", test::kUnset},
                                           {"LC_MESSAGES", test::kUnset}, {"XDG_RUNTIME_DIR", runtime.str()}});
  auto line = child.read_line(60s);
  auto status = child.wait(kSlow);
  ASSERT_TRUE(status && line) << child.err();
  ASSERT_EQ(*status, 0) << child.err();
  const auto got = nlohmann::json::parse(*line);
  EXPECT_EQ(got["messages"], "de_DE.UTF-8") << "GTK didn't take the locale from LANG, so nothing was shown";
  EXPECT_EQ(got["numeric"], "C");
  EXPECT_EQ(got["printf"], "1.5");
  const auto& read = got["window"];
  EXPECT_EQ(read["strict"], nlohmann::json::parse("[1.5, 47.123456, 0.25]"));
  EXPECT_EQ(read["srt"], nlohmann::json::parse("[[46.25, 7.5], [46.5, 7.75]]"));
  EXPECT_EQ(read["position"], nlohmann::json::parse("[47.5, 8.25]"));
  EXPECT_EQ(read["aperture"], 2.8);
  EXPECT_EQ(read["shutter"], 0.004);
  EXPECT_EQ(read["frames"], 312);
  EXPECT_EQ(read["written"], "2.8");
  // Each reader on its own, with the numbers' locale German.
  EXPECT_EQ(got["german"], read);
}

TEST(NoDisplay, StartEndsWithStatus101) {
  test::TempDir runtime, home;
  chmod(runtime.str().c_str(), 0700);
  // A data folder of its own: with another program running on it, this start would hand over.
  test::Child child({test::program_path()}, {{"DISPLAY", test::kUnset}, {"WAYLAND_DISPLAY", test::kUnset},
                                             {"XDG_RUNTIME_DIR", runtime.str()}, {"HOME", home.str()},
                                             {"XDG_DATA_HOME", test::kUnset}});
  auto status = child.wait(kSlow);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_TRUE(child.err().starts_with("error while building Mavikord: ")) << child.err();
}

}  // namespace
}  // namespace mk
