// Test API of the headless backend for message boxes: scripted answers and
// the log of every box shown.
#pragma once

#include <string>
#include <vector>

#include "platform/dialog.h"

// Queues an answer for the next box whose caption and text contain the given
// parts (null or "" matches anything). Unanswered boxes on the headless
// backend take their default button.
void TestMessageBoxAnswer(const char* caption_part, const char* text_part, int answer);
struct TestMessageBoxRecord {
    std::string text, caption;
    UINT flags;
    HWND owner;
    int answer;
    bool scripted;   // answered from the script
};
const std::vector<TestMessageBoxRecord>& TestMessageBoxLog();
// Clears the log and the queued answers.
void TestMessageBoxReset();
