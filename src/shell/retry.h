#pragma once
// Body of retry_start_url: a fresh boot URL, the reachability check off the UI
// thread (the offline page keeps painting "重试中" meanwhile), then the navigation
// requested on the UI thread, then the reply.

#include <string>

#include "toolkit/app.h"

namespace shell {

// Replies null on success; "无效应用入口地址：invalid url: ...", "网络连接不可用" or
// "重新加载失败：..." on failure.
void retry_start_url(toolkit::App& app, std::string window_label, toolkit::Responder responder);

}  // namespace shell
