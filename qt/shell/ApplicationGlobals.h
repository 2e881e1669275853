#pragma once

// What the GUI program keeps for the whole process: its application object and the palette the
// application had before any theme changed it. Set by the program's start-up on the GUI thread
// and read there only.

#include <QPalette>

class VestraApplication;

// The start-up palette: the "dark" theme starts from it and the "default" theme restores it.
// Empty until the program's start-up copies the application's palette into it.
extern QPalette defaultPalette;

// The one application object; null before the start-up stores it.
VestraApplication* getApplication();
void setApplication(VestraApplication* app);

// The address the GUI's messages send users to for help.
extern const char* const kSupportEmailAddress;
// The product's web site, linked from the about dialog.
extern const char* const kWebSiteAddress;
