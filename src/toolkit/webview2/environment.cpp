// The runtime's environment: the options it is made with (the program's two URI
// schemes registered, the rendering choice), its creation, and the message box that
// tells a user whose machine lacks the runtime where to get it.

#include <vector>

#include "platform/platform.h"
#include "platform/report.h"
#include "toolkit/webview2/app_state.h"

namespace toolkit::webview2 {
namespace {

// Builds the options object that the runtime reads, requests an environment with it, and words the
// boxes shown when the runtime or its loader is absent. The options object carries two scheme
// registrations and answers the runtime's getters with copies or counted references, so ownership
// of what it hands out passes to the caller. request_environment only starts the creation and
// reports through a callback; create_environment wraps it and pumps this thread's messages until
// the callback has run.
template <class T>
HRESULT copy_out(const T& value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// The caller gets a copy of its own to free, and the member stays untouched. A failed allocation
// shows as a null result and becomes E_OUTOFMEMORY.
HRESULT text_out(const std::wstring& value, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = give_text(value);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A scheme of the program's own. The runtime raises WebResourceRequested for its
// requests, and treats it as secure (so an https page may fetch it) with a host.
class SchemeRegistration final : public ComObject<SchemeRegistration, ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> allowed) : name_(std::move(name)), allowed_(std::move(allowed)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return text_out(name_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return copy_out<BOOL>(secure_, value); }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { secure_ = value; return S_OK; }
  // The array and each string in it are separate CoTaskMemAlloc blocks that pass to the caller. An
  // empty list succeeds with a count of 0 and a null array, which is the answer for the local
  // pages; the page calls' scheme gives a count of 1 and the text *.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (allowed_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(allowed_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < allowed_.size(); ++i) list[i] = give_text(allowed_[i]);
    *count = static_cast<UINT32>(allowed_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    // Builds a wstring from each pointer, so the caller's array is not needed after the call.
    allowed_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return copy_out<BOOL>(authority_, value); }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { authority_ = value; return S_OK; }

 private:
  std::wstring name_;
  std::vector<std::wstring> allowed_;
  // The constructor takes no value for these two, so both schemes are registered as secure and
  // with a host unless a setter changes that.
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

// One object serves two interfaces: the basic options and the later one that carries the schemes.
// The second is reached through QueryInterface, which answers only for the listed bases, so
// dropping it there would leave the schemes unregistered.
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {
    // The local pages: no other origin may request them (a network page cannot
    // load or frame the internal origin). The page calls: every origin may send
    // one, and the access policy decides, by the Origin the engine sets.
    schemes_.emplace_back();
    // Attach takes over the reference a new object starts with; plain assignment would add
    // another, and the registration would never be deleted.
    schemes_.back().Attach(new SchemeRegistration(wide(local_scheme), {}));
    schemes_.emplace_back();
    schemes_.back().Attach(new SchemeRegistration(L"kwb-ipc", {L"*"}));
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return text_out(arguments_, value); }
  // A null text is stored as an empty one, since a wstring must not be built from a null pointer.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { arguments_ = value ? value : L""; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return text_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { language_ = value ? value : L""; return S_OK; }
  // No minimum: whatever runtime is installed is asked for what it has.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return text_out(target_, value); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { target_ = value ? value : L""; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override { return copy_out<BOOL>(sso_, value); }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override { sso_ = value; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) override {
    if (!count || !schemes) return E_POINTER;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].Get();
      // The reference added here belongs to the caller, which releases it; schemes_ keeps its own.
      // Without it the caller's release would delete a registration still in the list.
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *schemes = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** schemes) override {
    // Each ComPtr element adds its own reference, so the caller keeps the ones it came with.
    schemes_.assign(schemes, schemes + count);
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_;
  BOOL sso_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

// The cast names the interface pointer that Attach takes over together with the creation
// reference. Without software rendering the browser gets an empty argument text.
ComPtr<ICoreWebView2EnvironmentOptions> environment_options(bool software_rendering) {
  ComPtr<ICoreWebView2EnvironmentOptions> out;
  out.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(
      new EnvironmentOptions(software_rendering ? L"--disable-gpu" : L"")));
  return out;
}

// An error returned here means that the request could not be started. The outcome of a started one
// comes later through done, which gets the raw result and pointer and has to check both.
Result<void> request_environment(const AppState& state, EnvironmentMade done) {
  auto answered = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [done = std::move(done)](HRESULT result, ICoreWebView2Environment* made) {
        // The pointer is only lent for this call; done must take a reference to keep it, as the
        // ComPtr assignment in create_environment does.
        done(result, made);
        return S_OK;
      });
  // The null first argument names no browser folder, so the installed runtime is used; the profile
  // path is where it keeps its user data.
  const HRESULT started = state.create_environment(
      nullptr, state.profile.c_str(), environment_options(state.delegate.windows.software_rendering).Get(),
      answered.Get());
  if (FAILED(started)) return std::unexpected(describe_hresult(started));
  return {};
}

Result<ComPtr<ICoreWebView2Environment>> create_environment(const AppState& state) {
  bool answered = false;
  HRESULT outcome = E_FAIL;
  ComPtr<ICoreWebView2Environment> environment;
  auto requested = request_environment(state, [&](HRESULT result, ICoreWebView2Environment* made) {
    answered = true;
    outcome = result;
    environment = made;
  });
  if (!requested) return std::unexpected(requested.error());
  // The runtime answers through this thread's messages; nothing else runs yet.
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the test is for above zero: a plain
  // nonzero test would go on looping on errors. The flag is tested first, so no further message is
  // awaited once the answer is in.
  while (!answered && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!answered) return std::unexpected(std::string("the message loop ended before the runtime answered"));
  if (FAILED(outcome)) return std::unexpected(describe_hresult(outcome));
  // A success code alone is not enough: callers may use the returned pointer without testing it
  // for null.
  if (!environment) return std::unexpected(std::string("the runtime gave no environment"));
  return environment;
}

std::wstring runtime_missing_text() {
  return L"本程序需要 Microsoft Edge WebView2 运行时才能显示页面，但这台电脑上没有找到可用的运行时。\n\n"
         L"请从 Microsoft 的 WebView2 下载页面安装运行时（“常青版引导程序”），然后重新启动本程序：\n" +
         std::wstring(runtime_download_page) + L"\n\n现在打开下载页面吗？";
}

// Offers no download page, unlike the text for the runtime: the loader belongs in the program's
// own folder, so reinstalling is the way to get it back.
std::wstring loader_missing_text() {
  return L"本程序的文件不完整：程序所在的文件夹中缺少 WebView2Loader.dll，无法启动。\n\n请重新安装本程序。";
}

void show_runtime_missing() {
  // The box has no owner window, so it can appear before the program has made one.
  const int answer = MessageBoxW(nullptr, runtime_missing_text().c_str(), std::wstring(runtime_box_title).c_str(),
                                 MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND);
  // Anything but Yes opens nothing, including the 0 that MessageBoxW returns when it cannot show
  // the box.
  if (answer != IDYES) return;
  if (auto opened = platform::open_with_default_handler(narrow(runtime_download_page)); !opened)
    platform::report("打开 WebView2 下载页面失败：", opened.error());
}

void show_loader_missing() {
  MessageBoxW(nullptr, loader_missing_text().c_str(), std::wstring(loader_box_title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace toolkit::webview2
