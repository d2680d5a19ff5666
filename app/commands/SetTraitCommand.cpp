/*
 * Stores a chosen trait for a caption. The caption is turned into its key and the trait name is
 * parsed before the store is opened, so a usage error leaves the database untouched.
 */
#include "AnimalStore.h"

#include "Animals.h"

// The user's trait for a caption, kept in the store for the window and kestrun-cli alike.
int setTraitCommand(const Call &c)
{
    const QString caption = captionKey(c.args[0]);
    Trait trait;
    if (!traitFromName(c.args[1], trait))
        return usageError(QStringLiteral("unknown trait %1 (%2)")
                              .arg(c.args[1], traitNames().join(QStringLiteral(", "))));
    // The emptiness test applies to the key from captionKey, not to the raw argument.
    if (caption.isEmpty())
        return usageError(QStringLiteral("set-trait needs a caption that is not empty"));
    AnimalStore store(c);
    if (!store.opened())
        return cannotOpen(c.dbFileName);
    if (!storeTrait(caption, trait)) {
        err() << "The trait could not be stored in " << c.dbFileName << " (" << dbLastError()
              << ").\n";
        return 1;
    }
    out() << "Trait of \"" << caption << "\" set to " << traitName(trait) << ".\n";
    return 0;
}
