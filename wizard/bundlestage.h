#pragma once

#include "bundletrust.h"
#include "sendcopy.h"

// What the bundle's check vouched for, and the checked copies the device is
// sent from (wizard/bundletrustcheck.cpp). A Retry forgets both: the bundle is
// checked again, and every file copied again, before anything more is sent.
struct BundleStage
{
    VouchedFiles vouched;
    FileCopy modemImage;
    // Kept from the search to the validation, which reads its settings again.
    FileCopy modemConfig;
    // The wireless image, or the configuration file being sent.
    FileCopy wirelessFile;
};
