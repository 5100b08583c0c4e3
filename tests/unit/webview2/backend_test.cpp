// The WebView2 backend against the test double of the runtime (double/README.md):
// the shell's own set-up, hand-off and recovery, the access policy and the save
// rules, over the backend, over the double's environment, controllers and views.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/access_policy.h"
#include "commands/engine_download.h"
#include "double/double.h"
#include "platform/platform.h"
#include "shell/setup.h"
#include "toolkit/app.h"
#include "toolkit/webview2/app_state.h"

namespace {

using double_runtime::Control;

Control& runtime() {
  static Control* control = [] {
    // The backend loads the double by its full path beside this program; so does this.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto dll = std::filesystem::path(self).parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryW(dll.c_str());
    // Through void*: the system hands every export out as one function type.
    auto get = reinterpret_cast<Control* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "kwb_webview2_double")));
    return get();
  }();
  return *control;
}

// Runs the message loop of the task that waits until `done` holds, at most `limit`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

app::AccessPolicy policy() { return *app::make_access_policy("www.vontaro.example"); }

toolkit::AppDelegate delegate() {
  toolkit::AppDelegate out;
  out.identifier = "com.vontaro.kestrin.desktop.test";
  out.local_pages.serve = [](std::string_view path) {
    return toolkit::LocalResponse{"<title>" + std::string(path) + "</title>", "text/html"};
  };
  out.access.may_call = [p = policy()](std::string_view command, std::string_view window, const toolkit::CallerPage& page,
                                       const toolkit::CallerPage& top, std::span<const toolkit::CallerPage>) {
    return app::allows(p, command, window, app::Page{page.local, page.origin}, app::Page{top.local, top.origin});
  };
  out.access.refusal_text = [](std::string_view command) { return app::refusal_text(command); };
  out.downloads = commands::engine_download_hooks(policy());
  return out;
}

// Runs the shell's set-up over the backend and then `scenario` inside the loop; the
// scenario's end closes the windows, which ends the loop. Gives the first view's index.
struct Shell {
  int first_view = 0;
  std::vector<std::string> menu_events;
  std::vector<std::string> calls;
};

void run_shell(Shell& shell, const std::function<void(toolkit::App&)>& scenario) {
  shell.first_view = runtime().views();
  toolkit::Builder builder;
  builder.component({"test", "/*component*/"});
  builder.on_menu_event([&](toolkit::App&, std::string_view id) { shell.menu_events.emplace_back(id); });
  builder.invoke_handler([&](toolkit::App&, toolkit::InvokeCall&& call, toolkit::Responder& responder) {
    shell.calls.push_back(call.command);
    responder.resolve("\"done\"");
    return true;
  });
  builder.setup([&](toolkit::App& app) -> toolkit::Result<void> {
    auto done = shell::set_up(app);
    if (done) (void)app.post([&](toolkit::App& running) {
      scenario(running);
      for (const char* label : {"splash", "main"})
        if (auto window = running.window(label)) (void)window->close();
    });
    return done;
  });
  ASSERT_TRUE(toolkit::run(std::move(builder), delegate()));
}

bool visible(toolkit::App& app, const char* label) {
  auto window = app.window(label);
  return window && window->is_visible().value_or(false);
}

// The shell's two windows, their views made by the runtime: the namespace first in
// every document, the bridge only in top-level ones, both in force before the first
// navigation; the user agent on the main view alone; no second way into native code.
TEST(WebView2Backend, SetUpMakesBothViewsWithTheirScriptsBeforeTheFirstNavigation) {
  Shell shell;
  run_shell(shell, [&](toolkit::App&) {
    ASSERT_TRUE(pump_until([&] { return runtime().views() >= shell.first_view + 2; }));
    ASSERT_TRUE(pump_until([&] { return !runtime().view(shell.first_view + 1).navigations.empty(); }));
  });
  const auto splash = runtime().view(shell.first_view);
  const auto main = runtime().view(shell.first_view + 1);
  ASSERT_EQ(splash.scripts.size(), 1u);
  ASSERT_EQ(main.scripts.size(), 2u);
  EXPECT_NE(main.scripts[0].find(L"__KWB_NATIVE__"), std::wstring::npos);
  EXPECT_NE(main.scripts[0].find(L"/*component*/"), std::wstring::npos);
  EXPECT_EQ(main.scripts[1].rfind(L"if (window.top === window.self) {", 0), 0u);
  EXPECT_NE(main.scripts[1].find(L"KWB_APP_SHELL_BRIDGE"), std::wstring::npos);
  EXPECT_EQ(splash.navigations, std::vector<std::wstring>{L"kwb://localhost/splash.html"});
  // The start address cannot be reached here: the main window starts on the offline page.
  EXPECT_EQ(main.navigations, std::vector<std::wstring>{L"kwb://localhost/offline.html"});
  EXPECT_EQ(main.scripts_answered_at_navigation, std::vector<std::size_t>{2});
  EXPECT_EQ(main.user_agent, L"Vontaro-Desktop-App/1.0.8");
  EXPECT_EQ(splash.user_agent, L"");
  EXPECT_FALSE(main.web_messages);
  EXPECT_FALSE(main.host_objects);
  EXPECT_EQ(main.filters, (std::vector<std::wstring>{L"kwb://localhost/* (all)", L"kwb-ipc://localhost/* (all)"}));
  EXPECT_TRUE(main.closed);
}

// The main window stays hidden until its page has loaded; then the hand-off shows
// it and closes the splash. Held back, the page never finishes and the 20 s time-out
// hands off all the same.
TEST(WebView2Backend, MainPageLoadedOrTwentySecondsHandOff) {
  for (const bool held : {false, true}) {
    runtime().hold_navigations(held);
    Shell shell;
    std::chrono::steady_clock::duration waited{};
    run_shell(shell, [&](toolkit::App& app) {
      EXPECT_FALSE(visible(app, "main"));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(pump_until([&] { return visible(app, "main") && !app.window("splash"); }, std::chrono::seconds(30)));
      waited = std::chrono::steady_clock::now() - start;
    });
    runtime().hold_navigations(false);
    if (held) EXPECT_GE(waited, std::chrono::seconds(15)) << "handed off before the time-out";
    else EXPECT_LT(waited, std::chrono::seconds(15)) << "waited for the time-out";
  }
}

double_runtime::Request call(std::wstring path, std::wstring origin) {
  double_runtime::Request r;
  r.uri = L"kwb-ipc://localhost/" + path;
  r.method = L"POST";
  if (!origin.empty()) r.headers[L"Origin"] = origin;
  r.body = "{}";
  return r;
}

// Page calls through the call protocol: the access policy decides by the Origin the
// engine set and the window's committed top-level document, before anything else.
TEST(WebView2Backend, PageCallsAreAnsweredOrRefusedByTheirTrueOrigin) {
  Shell shell;
  std::vector<double_runtime::Answer> answers;
  run_shell(shell, [&](toolkit::App& app) {
    const int main = shell.first_view + 1;
    ASSERT_TRUE(pump_until([&] { return runtime().views() > main && !runtime().view(main).navigations.empty(); }));
    ASSERT_TRUE(pump_until([&] { return visible(app, "main"); }));  // the offline page has committed
    const std::vector<double_runtime::Request> requests = {
        call(L"json/retry_start_url", L"kwb://localhost"),          // the offline page's retry
        call(L"json/retry_start_url", L"https://evil.example"),     // a foreign frame
        call(L"json/retry_start_url", L""),                         // no Origin: "null"
        call(L"json/no_such_command", L"kwb://localhost"),          // refused before dispatch
        call(L"nonsense", L"kwb://localhost"),                      // not a call path
    };
    for (const auto& request : requests) {
      const int id = runtime().request(main, request);
      pump_until([&] { return runtime().answer(id).answered; });
      answers.push_back(runtime().answer(id));
    }
    // A foreign page at the top: even the local origin's call is refused there.
    ASSERT_TRUE(app.window("main")->navigate(*url::parse("https://evil.example/")));
    pump_until([&] { return runtime().view(main).navigations.size() == 2; });
    pump_until([] { return false; }, std::chrono::milliseconds(200));  // its content loads
    const int id = runtime().request(main, call(L"json/retry_start_url", L"https://www.vontaro.example"));
    pump_until([&] { return runtime().answer(id).answered; });
    answers.push_back(runtime().answer(id));
  });
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, "\"done\"");
  EXPECT_NE(answers[0].headers.find(L"Access-Control-Allow-Origin: *"), std::wstring::npos);
  for (std::size_t i : {1u, 2u, 3u, 5u}) {
    EXPECT_EQ(answers[i].status, 500) << i;
    EXPECT_NE(answers[i].body.find("not allowed"), std::string::npos) << i << ": " << answers[i].body;
  }
  EXPECT_EQ(answers[4].status, 500);
  EXPECT_EQ(answers[4].body, "\"malformed page call\"");
  EXPECT_EQ(shell.calls, std::vector<std::string>{"retry_start_url"});
}

// The internal origin's pages come from the application, as text/html.
TEST(WebView2Backend, LocalPagesAreServedOnTheInternalOrigin) {
  Shell shell;
  double_runtime::Answer page;
  run_shell(shell, [&](toolkit::App&) {
    ASSERT_TRUE(pump_until([&] { return runtime().views() > shell.first_view; }));
    double_runtime::Request request;
    request.uri = L"kwb://localhost/splash.html?x=1";
    const int id = runtime().request(shell.first_view, request);
    page = runtime().answer(id);
  });
  EXPECT_TRUE(page.answered);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<title>/splash.html</title>");
  EXPECT_EQ(page.headers, L"Content-Type: text/html");
}

// The menu a page asks for: its entries in order, grayed where disabled, each
// item doing what it stands for.
TEST(WebView2Backend, ContextMenuItemsAndWhatTheyDo) {
  toolkit::Menu menu{{toolkit::EditItem{toolkit::EditAction::copy, "复制"}, toolkit::Separator{},
                      toolkit::CustomItem{"menu.view.reload", "重新加载", true, std::nullopt},
                      toolkit::CustomItem{"menu.view.forward", "前进", false, std::string("Alt+Right")}}};
  auto popup = toolkit::webview2::build_popup_menu(menu);
  ASSERT_NE(popup.menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(popup.menu), 4);
  const auto text = [&](UINT id) {
    wchar_t buffer[64] = {};
    GetMenuStringW(popup.menu, id, buffer, 64, MF_BYCOMMAND);
    return std::wstring(buffer);
  };
  EXPECT_EQ(text(1), L"复制");
  EXPECT_TRUE(GetMenuState(popup.menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(text(3), L"重新加载");
  EXPECT_FALSE(GetMenuState(popup.menu, 3, MF_BYCOMMAND) & MF_GRAYED);
  EXPECT_EQ(text(4), L"前进\tAlt+Right");
  EXPECT_TRUE(GetMenuState(popup.menu, 4, MF_BYCOMMAND) & MF_GRAYED);
  DestroyMenu(popup.menu);
  EXPECT_EQ(toolkit::webview2::edit_script(toolkit::EditAction::select_all), "document.execCommand(\"selectAll\");");

  // Popped up over the main window, the menu takes the keys a user presses: down to
  // the first item, past the separator to the next, Enter.
  Shell shell;
  run_shell(shell, [&](toolkit::App& app) {
    const int main = shell.first_view + 1;
    ASSERT_TRUE(pump_until([&] { return runtime().views() > main && visible(app, "main"); }));
    static HWND owner = nullptr;
    owner = static_cast<HWND>(*app.window("main")->native_window_handle());
    ASSERT_TRUE(app.window("main")->popup_menu(menu));
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) {
      KillTimer(nullptr, timer);
      for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) PostMessageW(owner, WM_KEYDOWN, key, 0);
    });
    EXPECT_TRUE(pump_until([&] { return !shell.menu_events.empty(); }));
  });
  EXPECT_EQ(shell.menu_events, std::vector<std::string>{"menu.view.reload"});
}

// An engine download goes by the save rules: the engine writes over the hidden file
// they made in the Downloads folder, which then gets the cleaned suggested name; at
// most three per page load (the runtime never tells who asked), none while a
// foreign page holds the window.
TEST(WebView2Backend, EngineDownloadsArePlacedByTheSaveRules) {
  const auto folder = platform::downloads_folder();
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  const std::string name = "webview2-double-" + std::to_string(GetCurrentProcessId());
  Shell shell;
  std::vector<int> downloads;
  bool placed = false;
  std::vector<bool> cancelled_while_running;
  run_shell(shell, [&](toolkit::App& app) {
    const int main = shell.first_view + 1;
    ASSERT_TRUE(pump_until([&] { return runtime().views() > main && visible(app, "main"); }));
    const std::wstring suggested = L"C:\\users\\someone\\Downloads\\" + toolkit::webview2::wide(name) + L".pdf";
    for (int i = 0; i < 4; ++i) downloads.push_back(runtime().start_download(main, {suggested, 5}));
    const std::wstring hidden = runtime().download_path(downloads[0]);
    EXPECT_EQ(std::filesystem::path(hidden).parent_path(), *folder);
    EXPECT_EQ(std::filesystem::path(hidden).filename().wstring().rfind(L".vontaro-download-", 0), 0u);
    runtime().finish_download(downloads[0], "hello", true);
    placed = pump_until([&] { return std::filesystem::exists(*folder / (name + ".pdf")); });
    ASSERT_TRUE(app.window("main")->navigate(*url::parse("https://evil.example/")));
    pump_until([] { return false; }, std::chrono::milliseconds(300));  // the foreign page commits
    downloads.push_back(runtime().start_download(main, {suggested, 5}));
    for (int d : downloads) cancelled_while_running.push_back(runtime().download_cancelled(d));
  });
  ASSERT_EQ(downloads.size(), 5u);
  EXPECT_TRUE(placed);
  std::ifstream file(*folder / (name + ".pdf"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello");
  file.close();
  std::filesystem::remove(*folder / (name + ".pdf"));
  EXPECT_EQ(cancelled_while_running, (std::vector<bool>{false, false, false, true, true}))
      << "three downloads of one page load, no fourth, none under a foreign top-level page";
  for (int i : {0, 1, 2}) EXPECT_TRUE(runtime().download_handled(downloads[i])) << i;
  // The two left under way went with the session, and their hidden files with them.
  for (int i : {1, 2}) {
    EXPECT_TRUE(runtime().download_cancelled(downloads[i])) << i;
    EXPECT_FALSE(std::filesystem::exists(runtime().download_path(downloads[i]))) << i;
  }
}

// An update's restart comes after the program's end: the work the end waits for is
// done and every view closed when the new version starts, once. One asked for
// during the end (after the user closed the shell) starts nothing.
TEST(WebView2Backend, RestartAfterAnUpdateWaitsForTheEnd) {
  Shell shell;
  std::atomic<bool> placed{false};
  std::vector<std::string> starts;
  int main = 0;
  run_shell(shell, [&](toolkit::App& app) {
    main = shell.first_view + 1;
    ASSERT_TRUE(pump_until([&] { return runtime().views() > main && visible(app, "main"); }));
    ASSERT_TRUE(app.spawn(toolkit::AtEnd::wait, [&placed](std::stop_token) {
      Sleep(300);
      placed = true;
    }));
    ASSERT_TRUE(app.spawn(toolkit::AtEnd::wait, [app, &starts](std::stop_token) {
      while (app.post([](toolkit::App&) {})) Sleep(5);  // the end has begun
      app.request_restart([&starts] { starts.push_back("late"); });
    }));
    app.request_restart([&] {
      starts.push_back(std::string(placed ? "placed" : "not placed") + (runtime().view(main).closed ? ", closed" : ""));
    });
  });
  EXPECT_EQ(starts, (std::vector<std::string>{"placed, closed"}));
}

// The page process ends: the page loads again, then again (the runtime keeps its own
// rendering), then the offline page. The browser process ends: a new environment,
// and each window's view made anew on the address it showed.
TEST(WebView2Backend, EndedEngineProcessesAreRecovered) {
  Shell shell;
  int environments_before = runtime().environments();
  std::vector<std::wstring> main_navigations;
  double_runtime::ViewRecord new_main;
  run_shell(shell, [&](toolkit::App& app) {
    const int main = shell.first_view + 1;
    ASSERT_TRUE(pump_until([&] { return runtime().views() > main && visible(app, "main"); }));
    for (int i = 1; i <= 3; ++i) {
      runtime().fail_process(main, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                             COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
      pump_until([&] { return runtime().view(main).navigations.size() == static_cast<std::size_t>(1 + i); });
    }
    main_navigations = runtime().view(main).navigations;
    const int views = runtime().views();
    runtime().fail_process(main, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                           COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED);
    // The splash has handed off: the main window is the one left.
    ASSERT_TRUE(pump_until([&] { return runtime().views() == views + 1 && !runtime().view(views).navigations.empty(); }))
        << runtime().views() << " views, " << views << " before; " << runtime().environments() << " environments";
    new_main = runtime().view(views);
  });
  ASSERT_EQ(main_navigations.size(), 4u);
  // The first page, loaded again twice, then given up with the line that says why.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(main_navigations[i], L"kwb://localhost/offline.html");
  EXPECT_TRUE(main_navigations[3].starts_with(L"kwb://localhost/offline.html?reason=")) << main_navigations[3].size();
  EXPECT_EQ(runtime().environments(), environments_before + 1 + 1);
  EXPECT_EQ(new_main.scripts.size(), 2u);
  ASSERT_EQ(new_main.navigations.size(), 1u);
  EXPECT_TRUE(new_main.navigations[0].starts_with(L"kwb://localhost/offline.html"));
}

}  // namespace
