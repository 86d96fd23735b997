#pragma once

// The helper owns its descriptors with the package tools' UniqueFd: one class for both.
#include "pkgtools/UniqueFd.h"

namespace tarvexhelper
{
using UniqueFd = pkgtools::UniqueFd;
} // namespace tarvexhelper
