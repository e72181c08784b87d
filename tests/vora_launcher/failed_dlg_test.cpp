#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "build_settings.h"
#include "support/fake_url_opener.h"
#include "uikit/message_loop.h"
#include "vora_launcher/wnd/failed_dlg.h"
#include "vora_launcher/wnd/main_wnd.h"
#include "window_test_util.h"

namespace {

unsigned RunDialogAnswering(const char* answers) {
  setenv("VORA_HEADLESS_ANSWERS", answers, 1);
  FailedDlg dialog;
  EXPECT_TRUE(dialog.Create(0, L"update_failed_wnd", 0, 0));
  dialog.CenterWindow();
  const unsigned result = dialog.ShowModal();
  EXPECT_FALSE(dialog.IsWindow());
  unsetenv("VORA_HEADLESS_ANSWERS");
  return result;
}

}  // namespace

TEST(FailedDlg, ButtonsGiveTheirResults) {
  struct Case {
    const char* answers;
    unsigned result;
  };
  const Case cases[] = {
      {"retry_btn", FailedDlg::kRetry},
      {"cancel_btn", FailedDlg::kCancel},
      {"", FailedDlg::kCancel},                    // closed without a button
      {"nothing_here", FailedDlg::kCancel},        // a name the dialog does not have
      {"home_btn,retry_btn", FailedDlg::kCancel},  // an unknown name already closes it
  };
  for (const Case& c : cases) EXPECT_EQ(RunDialogAnswering(c.answers), c.result) << c.answers;
}

TEST(FailedDlg, ClickHookClosesWithTheButtonsValue) {
  for (const auto& [name, result] : std::vector<std::pair<std::wstring, unsigned>>{
           {L"retry_btn", 1u}, {L"cancel_btn", 0u}, {L"whatever", 0u}}) {
    FailedDlg dialog;
    ASSERT_TRUE(dialog.Create(0, L"update_failed_wnd", 0, 0));
    dialog.OnClick(name);
    // A name without an action leaves the dialog open; then the user closes it.
    if (name == L"whatever") {
      uikit::MessageLoop::Instance().RunPending();
      EXPECT_TRUE(dialog.IsWindow());
      dialog.PostMessage(uikit::kWmSysCommand, uikit::kScClose);
    }
    setenv("VORA_HEADLESS_ANSWERS", "retry_btn,retry_btn", 1);  // never reached: the close comes first
    EXPECT_EQ(dialog.ShowModal(), result);
    unsetenv("VORA_HEADLESS_ANSWERS");
  }
}

TEST(FailedDlg, FeedbackOpensTheServicePageThenCloses) {
  test_support::FakeUrlOpener opener;
  EXPECT_EQ(RunDialogAnswering("feedback_btn"), FailedDlg::kFeedback);
  EXPECT_EQ(opener.Opened(), std::string(build_settings::kServicePageUrl) + "\n");
}

TEST(FailedDlg, LayoutFromTheBuiltInPackageWithoutADragArea) {
  FailedDlg dialog;
  ASSERT_TRUE(dialog.Create(0, L"update_failed_wnd", 0, 0));
  EXPECT_EQ(dialog.GetWindowRect().Width(), 328);
  EXPECT_EQ(dialog.GetWindowRect().Height(), 180);
  for (const wchar_t* name : {L"cancel_btn", L"retry_btn", L"feedback_btn"}) {
    EXPECT_NE(dialog.FindControl(name), nullptr) << name;
  }
  // A press on the body neither moves the window nor clicks anything.
  dialog.ShowWindow();
  const uikit::Rect before = dialog.GetWindowRect();
  dialog.SendMessage(uikit::kWmLButtonDown, 0, uikit::MakePointParam(150, 5));
  dialog.SendMessage(uikit::kWmMouseMove, 0, uikit::MakePointParam(190, 40));
  dialog.SendMessage(uikit::kWmLButtonUp, 0, uikit::MakePointParam(190, 40));
  EXPECT_EQ(dialog.GetWindowRect(), before);
  EXPECT_TRUE(dialog.IsWindow());
  dialog.DestroyWindow();
}

TEST(MainWndDpi, MaximumFollowsTheScreenAndSteps) {
  EXPECT_EQ(MainWnd::MaxDpiForScreen(1920, 1080), 120);
  EXPECT_EQ(MainWnd::MaxDpiForScreen(1366, 768), 120);
  EXPECT_EQ(MainWnd::MaxDpiForScreen(2560, 1440), 192);
  EXPECT_EQ(MainWnd::MaxDpiForScreen(1920, 1081), 192);
  struct Case {
    int monitor, max, applied;
  };
  const Case cases[] = {
      {96, 120, 96},   {100, 120, 120}, {120, 120, 120}, {144, 120, 120},  // a 1080p screen caps at 120
      {130, 192, 144}, {144, 192, 144}, {150, 192, 168}, {192, 192, 192},
      {240, 192, 192}, {72, 120, 96},
      {250, 300, 250},  // above 192 a DPI stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(MainWnd::ChooseDpi(c.monitor, c.max), c.applied) << c.monitor << "/" << c.max;
}

TEST(FailedDlg, EachReasonShowsItsOwnLineBesideTheSign) {
  // The network line is the layout's own image; the others are text drawn
  // beside the image's sign.
  for (FailureReason reason : {FailureReason::kNetwork, FailureReason::kClientNotStarted,
                               FailureReason::kUpdaterNotStarted, FailureReason::kFolderNotWritable,
                               FailureReason::kPathTooLong}) {
    FailedDlg dialog(reason);
    ASSERT_TRUE(dialog.Create(0, L"update_failed_wnd", 0, 0));
    uikit::CControlUI* line = dialog.FindControl(L"warning");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(FailureText(reason).empty());
    EXPECT_EQ(line->GetText(), reason == FailureReason::kNetwork ? L"" : FailureText(reason));
    dialog.DestroyWindow();
  }
}

TEST(MainWndNotes, LongNotesAreCutAtACharacterBoundaryAndMarked) {
  EXPECT_EQ(MainWnd::NotesToShow("本次更新内容"), L"本次更新内容");
  // 16 KiB is 5461 three-byte characters and one byte: the last is dropped whole.
  std::string notes;
  for (int i = 0; i < 30000; ++i) notes += "新";
  const std::wstring shown = MainWnd::NotesToShow(notes);
  std::wstring expected;
  for (int i = 1; i <= 5461; ++i) expected += i % 32 == 0 ? L"新\u200B" : L"新";
  EXPECT_EQ(shown, expected + L"…");
  // Runs without a blank get a zero-width space after every 32 characters;
  // a blank starts a new run.
  EXPECT_EQ(MainWnd::NotesToShow(std::string(40, 'a') + " " + std::string(33, 'b')),
            std::wstring(32, L'a') + L"\u200B" + std::wstring(8, L'a') + L" " + std::wstring(32, L'b') + L"\u200B" +
                L"b");
}
