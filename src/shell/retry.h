#pragma once
// Body of retry_start_url: a fresh boot URL, the reachability check off the UI
// thread (the offline page keeps painting "重试中" meanwhile), then the navigation
// requested on the UI thread, then the reply. One check runs at a time: a call that
// comes while it runs gets its result, so a page's thousand calls cost one worker
// and one navigation.

#include <string>

#include "toolkit/app.h"

namespace shell {

// Replies null on success; "无效应用入口地址：invalid url: ...", "网络连接不可用" or
// "重新加载失败：..." on failure. The window of the call that started the check is
// the one that loads (only the main window may call). `only_over_offline_page`: the
// caller wants the load only if that window still shows the offline page when the
// check ends (the network's own retry, which must not replace a page the user has
// reached meanwhile); it is then answered null either way.
void retry_start_url(toolkit::App& app, std::string window_label, toolkit::Responder responder,
                     bool only_over_offline_page = false);

}  // namespace shell
