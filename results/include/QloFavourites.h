#pragma once
// QloFavourites shares its design with QloDragHistory; both are declared together.
#include "QloPageModels.h"
