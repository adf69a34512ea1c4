#pragma once

#include <QloConstants.h>
