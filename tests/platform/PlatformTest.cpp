#include <gtest/gtest.h>

#include <sstream>

#include "platform/ConsolePlatform.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/RecordingPlatform.h"

namespace tavrix {
namespace {

TEST(Platform, ConsoleIsTheDefaultAndHasNoPump) {
  EXPECT_FALSE(CurrentPlatform().HasMessagePump());
  EXPECT_EQ(detail::gPump, nullptr);
  ProcessMessages();  // must be harmless without a desktop
}

TEST(Platform, ProgressIsPostedOnlyToARealHandle) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  PostProgress(0, 10);
  PostProgress(7, 42);
  ASSERT_EQ(rec.Posts.size(), 1u);
  EXPECT_EQ(rec.Posts[0], (RecordingPlatform::Post{7, WM_UPDATEPB, 42, 0}));
  EXPECT_EQ(rec.ProgressPositions(7), std::vector<int>{42});
}

TEST(Platform, ScopedPlatformRestoresThePreviousOne) {
  RecordingPlatform outer, inner;
  {
    ScopedPlatform a(outer);
    {
      ScopedPlatform b(inner);
      ProcessMessages();
      ShowMessage("inner");
    }
    ProcessMessages();
    ShowMessage("outer");
  }
  EXPECT_EQ(inner.PumpCount, 1u);
  EXPECT_EQ(outer.PumpCount, 1u);
  EXPECT_EQ(inner.Messages, std::vector<std::string>{"inner"});
  EXPECT_EQ(outer.Messages, std::vector<std::string>{"outer"});
  EXPECT_EQ(&CurrentPlatform(), &CurrentPlatform());
  EXPECT_EQ(detail::gPump, nullptr);
}

TEST(Platform, RecordingAnswersFromItsScriptsThenCancels) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  rec.InputAnswers.push_back("7");
  rec.DialogAnswers.push_back("/tmp/a.ang");
  EXPECT_EQ(InputBox("Cap", "Prompt", "init"), std::optional<std::string>("7"));
  EXPECT_EQ(InputBox("Cap2", "P2", ""), std::nullopt);
  EXPECT_EQ(SaveFileDialog("TSL files|*.ang", ""), "/tmp/a.ang");
  EXPECT_EQ(OpenFileDialog("CRY files (*.cry)|*.cry|", "C:\\x"), "");
  ASSERT_EQ(rec.Prompts.size(), 2u);
  EXPECT_EQ(rec.Prompts[0].Caption, "Cap");
  EXPECT_EQ(rec.Prompts[0].Initial, "init");
  ASSERT_EQ(rec.Dialogs.size(), 2u);
  EXPECT_TRUE(rec.Dialogs[0].Save);
  EXPECT_FALSE(rec.Dialogs[1].Save);
  EXPECT_EQ(rec.Dialogs[1].InitialDir, "C:\\x");
}

TEST(Platform, RecordingRunsTheHookOnEveryPump) {
  RecordingPlatform rec;
  ScopedPlatform scope(rec);
  int calls = 0;
  rec.OnProcessMessages = [&] { ++calls; };
  for (int i = 0; i < 5; ++i) ProcessMessages();
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(rec.PumpCount, 5u);
}

TEST(Platform, ConsoleWritesMessagesAndCancelsDialogs) {
  std::ostringstream out;
  ConsolePlatform console(out);
  console.ShowMessage("The file x does not exist!");
  EXPECT_EQ(out.str(), "The file x does not exist!\n");
  EXPECT_EQ(console.OpenFileDialog("*.cry", ""), "");
  EXPECT_EQ(console.SaveFileDialog("*.ang", ""), "");
  EXPECT_FALSE(console.OpenDocument("/tmp/x.txt"));
}

TEST(Platform, ConsoleInputBoxUsesScriptOrFailsClearly) {
  ConsolePlatform console;
  console.AddScriptedAnswer("11");
  EXPECT_EQ(console.InputBox("LaueGroup Needed", "p", ""), std::optional<std::string>("11"));
  try {
    console.InputBox("LaueGroup Needed", "p", "");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("LaueGroup Needed"), std::string::npos);
  }
}

TEST(Errors, FileErrorNamesFileLineAndExpectation) {
  FileError e("/data/x.ang", 57, "expected a number in word 3, found 'abc'");
  EXPECT_STREQ(e.what(), "/data/x.ang, line 57: expected a number in word 3, found 'abc'");
  EXPECT_EQ(e.line(), 57);
  FileError r("/data/x.crc", 0, "the file is shorter than expected", "record 12");
  EXPECT_STREQ(r.what(), "/data/x.crc, record 12: the file is shorter than expected");
}

}  // namespace
}  // namespace tavrix
