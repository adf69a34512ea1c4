#pragma once
// QloDragHistory shares its design with QloFavourites; both are declared together.
#include "QloPageModels.h"
