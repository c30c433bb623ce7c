#pragma once

// The bundle check for people (kind by kind, faults last) and for machines (a
// JSON object whose keys stay put: "format" is raised when one changes).

#include "bundlecheck.h"

#include <QJsonObject>
#include <QString>

[[nodiscard]] QString reportText(const BundleReport &report);
[[nodiscard]] QJsonObject reportJson(const BundleReport &report);

// "none", "one", "several": the one-file rule's outcomes as the reports name them.
[[nodiscard]] QString outcomeName(FileSelection::Outcome outcome);
