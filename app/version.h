#pragma once

#include "wizard/programversion.h"
