#pragma once
// The result-list and filter views and the factory that builds them for the main window.
#include "FilterView.h"
#include "ResultRowComponent.h"
#include "ResultsViews.h"
#include "TransposePopupMenu.h"
