#pragma once

#include <QIcon>
#include <QString>

#include <map>
#include <set>
#include <string>

namespace strido {

class WordImageEngine;

// The word images made at build time ("<name>.png" and the HiDPI "<name>@2x.png") and the words they
// carry, which buttons also give as their accessible name and tooltip. A missing image is logged once.
class WordImages {
public:
    static WordImages& shared();

    // STRIDORUN_IMAGE_DIR when set, else "images" in the installed resources beside the program, else the
    // folder the build wrote them to.
    static std::string directory();

    // An empty icon when the image does not exist.
    QIcon icon(const std::string& name);
    // Starts decoding the image for a screen at scale ahead of its first paint (WordImageEngine).
    void prefetch(const std::string& name, qreal scale);
    // The words of an image ("ja_P_Login-on" gives the Japanese for "Sign in"); empty when unknown.
    QString words(const std::string& name);

private:
    std::map<std::string, QIcon> icons_;
    // The engines of icons_, which keeps them alive for the program's life.
    std::map<std::string, WordImageEngine*> engines_;
    std::set<std::string> reportedMissing_;
    std::map<std::string, std::map<std::string, QString>> wordsByLanguage_;
};

}  // namespace strido
