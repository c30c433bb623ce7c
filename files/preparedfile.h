#pragma once

// The prepared wireless configuration holds its settings in the clear (a
// network's key, say). It is written in the working folder as "wcdf.tmp" or,
// when the working folder cannot take it (a write-protected stick, a CD, an
// installed folder the user may not write), under the same name in a folder
// of this user's alone. A run that was killed leaves one behind; the next run
// removes it, but only when it is surely ours.

#include <QString>
#include <QStringList>

// The prepared file's name: "wcdf.tmp", or for a run pinned to one port
// (setPreparedConfigTag) "wcdf-port-<tag>.tmp", so that runs side by side in
// one working folder never write, send or remove each other's file.
[[nodiscard]] QString preparedConfigName();
void setPreparedConfigTag(const QString &portTag);

// This user's own folder for what the updater writes: "<this user's data
// folder>/ais-updater", made when missing and kept for its owner alone; empty
// when there is no such folder (it cannot be made, or it belongs to someone
// else).
[[nodiscard]] QString privateFolderPath();
// Where that folder is, whether it is there or not; empty when this user has
// no data folder.
[[nodiscard]] QString privateFolderLocation();

// "<this user's data folder>/ais-updater/" and the prepared file's name. The folder is made when
// missing and kept for its owner alone; empty when there is no such folder
// (it cannot be made, or it belongs to someone else).
[[nodiscard]] QString privatePreparedConfigPath();

// A prepared file of ours: a plain file (not a link) owned by this user that
// its owner alone may read and write, as the preparation creates it.
[[nodiscard]] bool isOurPreparedConfig(const QString &path);

// Removes a prepared file of ours from the working folder (baseDir stands in
// for it) and from the private folder; anything else of that name stays.
// Returns the paths removed.
[[nodiscard]] QStringList removeStalePreparedConfigs(const QString &baseDir = QString());
