#include "shell/unresponsive.h"

#include "platform/report.h"

namespace shell {

namespace {

struct Silence {
  bool unresponsive = false;
  unsigned episode = 0;  // which spell of silence a pending wait belongs to
  bool asking = false;
};

// The question's answers, left to right; waiting is the default.
constexpr std::size_t reload_answer = 0;

toolkit::Question unresponsive_question() {
  return {"页面没有响应", "页面没有响应", "可以等待页面恢复，或重新加载页面。", {"重新加载(_R)", "等待(_W)"}};
}

Silence& silence() {
  static Silence state;
  return state;
}

// Posted, so that the engine's end of the process (and the recovery it starts)
// never runs inside the engine's own notification.
void end_page_process(toolkit::App& app) {
  silence().unresponsive = false;
  auto posted = app.post([](toolkit::App& ui) {
    auto main = ui.window("main");
    if (!main) return;
    if (auto ended = main->end_page_process(); !ended) platform::report("结束主窗口的页面进程失败：", ended.error());
  });
  if (!posted) platform::report("结束主窗口的页面进程失败：", posted.error());
}

void ask(toolkit::App& app);

void ask_later(toolkit::App& app) {
  const unsigned episode = silence().episode;
  auto armed = app.post_after(question_after, [episode](toolkit::App& ui) {
    const Silence& now = silence();
    if (now.unresponsive && now.episode == episode && !now.asking) ask(ui);
  });
  if (!armed) platform::report("无法等待页面恢复响应：", armed.error());
}

void ask(toolkit::App& app) {
  auto main = app.window("main");
  if (!main) return;
  auto asked = main->ask(unresponsive_question(), [](toolkit::App& ui, std::optional<std::size_t> answer) {
    silence().asking = false;
    if (answer == reload_answer) {
      platform::report("主窗口的页面没有响应：按用户的选择重新加载");
      end_page_process(ui);
    } else if (silence().unresponsive) {
      ask_later(ui);  // waiting: ask again if the page still does not answer
    }
  });
  if (!asked) return platform::report("询问是否重新加载失败：", asked.error());
  silence().asking = true;
}

}  // namespace

void on_main_responsiveness(toolkit::App& app, bool responsive) {
  Silence& state = silence();
  auto main = app.window("main");
  if (!main) return;
  if (responsive) {
    if (!state.unresponsive) return;
    state.unresponsive = false;
    platform::report("主窗口的页面恢复响应");
    if (state.asking) {
      state.asking = false;
      if (auto withdrawn = main->withdraw_question(); !withdrawn) platform::report("关闭询问窗口失败：", withdrawn.error());
    }
    return;
  }
  if (state.unresponsive) return;
  state.unresponsive = true;
  ++state.episode;
  if (!main->is_visible().value_or(false)) {
    platform::report("启动时主窗口的页面没有响应：结束页面进程");
    end_page_process(app);
    return;
  }
  platform::report("主窗口的页面没有响应");
  ask_later(app);
}

}  // namespace shell
