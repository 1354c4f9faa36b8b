#pragma once
// Drives the real window from tests. Compiled in only when KESTROVA_TEST_HOOKS is defined
// (test builds); otherwise every function here does nothing.
//
//   KESTROVA_TEST_SCRIPT=<file>   body of an async function run in the page once the first
//                                 page has loaded; its JSON result is printed to stdout as
//                                 "KESTROVA_TEST_RESULT <json>" (or "KESTROVA_TEST_ERROR <text>")
//   KESTROVA_TEST_THEN=close      afterwards, close the window as its close button does
//   KESTROVA_TEST_THEN=exit:<n>   afterwards, request an exit with code n
//   KESTROVA_TEST_MARK_FIRST_ANSWER=1   print "KESTROVA_TEST_FIRST_ANSWER" when the first
//                                 command answer reaches the page
//   KESTROVA_TEST_CONSOLE=1       page console messages go to stdout
//   KESTROVA_TEST_SHRINK=1        ask for a 400 x 300 window before the script runs
//   KESTROVA_TEST_HOLD=<stage>    at start-up stage "setup" (before setup) or "window" (after
//                                 setup, before the window exists) print
//                                 "KESTROVA_TEST_HOLDING <stage>" and go on after one second,
//                                 so that a test can send a signal at that moment
//   KESTROVA_TEST_MOCK_CAMERA=1   WebKit's mock capture devices stand in for cameras

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app.h"

namespace kestrova::platform {

void configure_test_settings(WebKitSettings* settings);
void install_test_hook(App& app, GtkWindow* window, WebKitWebView* view);
void note_answer_delivered();
void hold_at_start_up_stage(const char* stage);

}  // namespace kestrova::platform
