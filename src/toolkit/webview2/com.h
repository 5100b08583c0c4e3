#pragma once
// The WebView2 SDK's COM interfaces as the backend uses them: the SDK's own header
// (with the identifiers mingw-w64 needs, generated from it into the build folder),
// reference-counted pointers, and completion or event handlers made from lambdas.
// An exception never unwinds into the runtime: it becomes one line on standard
// error and the handler's failure code.

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "WebView2.h"
#include "webview2_uuids.h"
#include <wrl/client.h>

#include "platform/platform.h"
#include "platform/report.h"
#include "platform/wide_text.h"

namespace toolkit::webview2 {

using Microsoft::WRL::ComPtr;

inline std::wstring wide(std::string_view utf8) {
  const std::u16string w = platform::utf8_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

inline std::string narrow(std::wstring_view w) {
  return platform::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// A text the runtime handed over (CoTaskMemAlloc'd), as UTF-8; freed here.
inline std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

// A copy for the runtime to free with CoTaskMemFree.
inline LPWSTR give_text(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// "0x80070002 (The system cannot find the file specified.)"
std::string describe_hresult(HRESULT hr);

// IUnknown for an object of the program's own that implements the interfaces I...
// (the first also answers for IUnknown). It starts with the one reference that its
// creator takes over (ComPtr::Attach) and deletes itself, as Self, with the last.
template <class Self, class First, class... More>
class ComObject : public First, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(First)) *out = static_cast<First*>(this);
    else (void)((iid == __uuidof(More) && (*out = static_cast<More*>(this))) || ...);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

template <class Method>
struct InvokeOf;
template <class C, class... A>
struct InvokeOf<HRESULT (C::*)(A...)> {
  using Function = std::function<HRESULT(A...)>;
};

template <class I, class Function>
class Handler;
template <class I, class... A>
class Handler<I, std::function<HRESULT(A...)>> final : public ComObject<Handler<I, std::function<HRESULT(A...)>>, I> {
 public:
  explicit Handler(std::function<HRESULT(A...)> f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override {
    try {
      return f_(args...);
    } catch (const std::exception& e) {
      platform::report("WebView2 event handling failed: ", e.what());
    } catch (...) {
      platform::report("WebView2 event handling failed");
    }
    return E_FAIL;
  }

 private:
  std::function<HRESULT(A...)> f_;
};

// A handler object of interface I (any of the SDK's *Handler interfaces) that calls f.
template <class I, class F>
ComPtr<I> handler(F f) {
  using Function = typename InvokeOf<decltype(&I::Invoke)>::Function;
  ComPtr<I> out;
  out.Attach(new Handler<I, Function>(Function(std::move(f))));
  return out;
}

}  // namespace toolkit::webview2
