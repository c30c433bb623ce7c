// Where the update files are read from. Suppliers ship the program and its
// bundle side by side, and a double-click starts it in its own folder, but a
// desktop menu starts it in the home folder: the folder is chosen once at
// start-up, and named in the log and on "No update files found". A run without
// one ends on that page as soon as Start is pressed.

#include "updateroad.h"

#include "pagehtml.h"

#include <QDir>

namespace {

QString updateFilesFolderIn(const QString &root)
{
    return QDir::toNativeSeparators(QDir(root).filePath(QStringLiteral("UpdateFiles")));
}

QString nativeFolders(const QStringList &folders, const QString &separator)
{
    QStringList native;
    for (const QString &folder : folders)
        native.append(QDir::toNativeSeparators(folder));
    return native.join(separator);
}

} // namespace

void UpdateRoad::chooseBundleFolder(const QStringList &folders)
{
    bundleLocation = locateBundle(folders);
    // Files are read from this folder alone, by absolute path, whatever the
    // working folder holds by the time they are read; with no folder, none.
    setBundleRoot(bundleLocation.root);
    if (bundleLocation.root.isEmpty())
        logValue("No UpdateFiles folder in",
                 nativeFolders(bundleLocation.searched, QStringLiteral(", ")).toUtf8().constData());
    else
        logValue("Update files folder", updateFilesFolderIn(bundleLocation.root).toUtf8().constData());
}

QString UpdateRoad::bundleFolderText() const
{
    if (bundleLocation.root.isEmpty())
        return tr("There is no UpdateFiles folder in ")
            + pagehtml::plain(nativeFolders(bundleLocation.searched, tr(" or "))) + QStringLiteral(".");
    return tr("Update files were looked for in ") + pagehtml::plain(updateFilesFolderIn(bundleLocation.root))
        + QStringLiteral(".");
}
