#pragma once
// The two upper pages. The sample page comes with its own work; the map page is its own file.
#include "ui/MapPage.h"
