#pragma once

// Marks a text that the window shows translated. It expands to the text alone, so the core needs
// no Qt; the window's translation tool (lupdate) is told to read it as QT_TRANSLATE_NOOP.
#define QV_TRANSLATE_NOOP(context, text) text
