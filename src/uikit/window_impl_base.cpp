/*
 * Gives WindowImplBase its message handling. On kWmCreate it opens the window's resource package,
 * builds the layout into the paint manager, sizes the window and makes the native window before
 * InitWindow runs; a layout that cannot be loaded gets one fallback, and after that the process
 * ends. Close requests pass through OnClose first. The kit's headless-answer message clicks, one
 * at a time, the controls named in an environment variable. Other messages go to
 * HandleCustomMessage, then the paint manager, then CWindowWnd. NextHeadlessAnswer keeps its list
 * and position in function statics, so all windows of the process share one sequence of answers.
 */
#include "uikit/window_impl_base.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kx_common/log/logger.h"
#include "kx_common/other/path_helper.h"
#include "kx_common/other/string_helper.h"

namespace uikit {

namespace sh = kx_common::string_helper;

// The variable is split again only when its text differs from the last one seen, and then the
// position starts over at the first answer. Items are trimmed of spaces and empty items are
// dropped, so " ok , ,cancel" gives "ok" then "cancel", and an unset or empty variable gives no
// answers at all.
std::wstring NextHeadlessAnswer() {
  static std::string seen_text;
  static std::vector<std::wstring> answers;
  static std::size_t next = 0;
  const char* env = std::getenv("VORA_HEADLESS_ANSWERS");
  const std::string text = env ? env : "";
  if (text != seen_text) {
    seen_text = text;
    answers.clear();
    next = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      std::string item = text.substr(start, comma - start);
      while (!item.empty() && item.front() == ' ') item.erase(item.begin());
      while (!item.empty() && item.back() == ' ') item.pop_back();
      if (!item.empty()) answers.push_back(sh::utf8_to_wide(item));
      start = comma + 1;
    }
  }
  // Once every answer is used, each later call returns empty until the variable's text changes.
  if (next >= answers.size()) return {};
  return answers[next++];
}

WindowImplBase::WindowImplBase() = default;
WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::Notify(TNotifyUI& msg) {
  // Only "click" notifications that carry a sender reach OnClick; all other types are dropped
  // here.
  if (msg.type == L"click" && msg.sender) OnClick(msg.sender->GetName());
}

std::shared_ptr<ResourcePackage> WindowImplBase::OpenResource(ResourceType type) {
  switch (type) {
    case ResourceType::kFile: {
      std::wstring folder = GetSkinFolder();
      // A folder that is empty or lacks a leading '/' is taken relative to the module directory,
      // so "skin" becomes "<module dir>/skin".
      if (folder.empty() || folder.front() != L'/') {
        folder = kx_common::path_helper::get_module_dir() + L"/" + folder;
      }
      return ResourcePackage::OpenFolder(folder);
    }
    case ResourceType::kZip: {
      std::wstring folder = GetSkinFolder();
      // Adds one separator unless the folder already ends in '/' or '\'; an empty folder leaves
      // the ZIP name unchanged.
      if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
      return ResourcePackage::OpenZipFile(folder + GetZIPFileName());
    }
    case ResourceType::kZipResource: {
      // Without a paint manager instance, the lookup counts as finding no resource.
      const auto instance = CPaintManagerUI::GetInstance();
      const auto bytes = instance ? instance->FindResource(L"ZIPRES", GetResourceID())
                                  : std::optional<std::span<const std::uint8_t>>();
      if (!bytes) {
        LOG_ERROR("the program has no ZIPRES resource %d", GetResourceID());
        return nullptr;
      }
      return ResourcePackage::OpenZipInMemory(*bytes, L"ZIPRES " + std::to_wstring(GetResourceID()));
    }
    // kResource is not served; it falls through to the error below and gives an empty package.
    case ResourceType::kResource:
      break;
  }
  LOG_ERROR("resource type %d is not offered", static_cast<int>(type));
  return nullptr;
}

// The package is set on the paint manager before the build, so the builder reads the skin file
// from it; a failed build leaves that package set.
bool WindowImplBase::LoadLayout(ResourceType type) {
  auto package = OpenResource(type);
  if (!package) return false;
  m_pm.SetResourcePackage(package);
  CControlUI* root = CDialogBuilder::Create(GetSkinFile(), &m_pm, GetBuilderCallback());
  if (!root) {
    LOG_ERROR("cannot build %s from %s", sh::wide_to_utf8(GetSkinFile()).c_str(),
              sh::wide_to_utf8(package->Describe()).c_str());
    return false;
  }
  return m_pm.AttachDialog(root);
}

LRESULT WindowImplBase::OnCreate() {
  m_pm.Init(this);
  m_pm.AddNotifier(this);
  // Only one fallback is tried. std::_Exit skips exit handlers and stream flushing, which is why
  // the message on stderr is flushed by hand first.
  if (!LoadLayout(GetResourceType())) {
    const int fallback = GetDefaultResourceType();
    if (fallback == -1 || !LoadLayout(static_cast<ResourceType>(fallback))) {
      const std::string file = sh::wide_to_utf8(GetSkinFile());
      LOG_ERROR("the layout %s cannot be loaded; the program ends", file.c_str());
      std::fprintf(stderr, "error: the window layout %s cannot be loaded\n", file.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  const Size init = m_pm.GetInitSize();
  // The layout's size is scaled before the resize; a size with a zero side keeps the current size.
  // The paint manager then takes its client size from the resulting window rectangle.
  if (init.cx > 0 && init.cy > 0) ResizeClient(m_pm.ScaleValue(init.cx), m_pm.ScaleValue(init.cy));
  const Rect r = GetWindowRect();
  m_pm.SetClientSize({r.Width(), r.Height()});
  // The native window is made after sizing and before InitWindow; a layered layout asks for a
  // visual with alpha.
  CreateNative(m_pm.IsLayered());
  InitWindow();
  return 0;
}

// Each call uses up one answer. With none left, or a name that finds no control or whose Activate
// fails, it posts the close system command as a user would. Posting the next answer, instead of
// calling it directly, lets the click's own messages run first.
void WindowImplBase::AnswerHeadless() {
  const std::wstring name = NextHeadlessAnswer();
  const std::string narrow = sh::wide_to_utf8(name);
  if (name.empty()) {
    LOG_INFO("no headless answer left: %s closes", sh::wide_to_utf8(GetWindowClassName()).c_str());
    PostMessage(kWmSysCommand, kScClose);
    return;
  }
  CControlUI* control = FindControl(name);
  if (!control || !control->Activate()) {
    LOG_WARN("headless answer %s names no button of %s; it closes", narrow.c_str(),
             sh::wide_to_utf8(GetWindowClassName()).c_str());
    PostMessage(kWmSysCommand, kScClose);
    return;
  }
  LOG_INFO("headless answer %s", narrow.c_str());
  // A click that left the window open is followed by the next answer.
  PostMessage(kWmKitHeadlessAnswer);
}

// On kWmClose, an OnClose that returns true swallows the message, so the default close never runs.
LRESULT WindowImplBase::HandleMessage(unsigned msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case kWmCreate:
      return OnCreate();
    case kWmClose:
      if (OnClose(static_cast<unsigned>(w))) return 0;
      return CWindowWnd::HandleMessage(msg, w, l);
    case kWmKitHeadlessAnswer:
      AnswerHeadless();
      return 0;
    default:
      break;
  }
  bool handled = false;
  const LRESULT custom = HandleCustomMessage(msg, w, l, handled);
  if (handled) return custom;
  LRESULT result = 0;
  // The paint manager's result is used only when it reports the message as handled.
  if (m_pm.MessageHandler(msg, w, l, result)) return result;
  return CWindowWnd::HandleMessage(msg, w, l);
}

}  // namespace uikit
