// Locators of pictures that can be replaced under the same path carry a
// generation prefix, "SALT#<generation>#<path>", so that the HMI's picture
// cache sees a new locator whenever the picture behind a path may have
// changed: a re-used picture-store slot, or the same file path on another
// medium. The picture store builds and strips the prefix; the file-browser
// service builds it for the files it offers for import.

#ifndef QRN_APP_PICTURESTORE_GENERATIONPREFIX_H
#define QRN_APP_PICTURESTORE_GENERATIONPREFIX_H

#include <string>

namespace qrn {
namespace halden2 {
namespace picturestore {

// "SALT#", the generation in decimal, "#", then the text.
std::string addGenerationPrefix(const std::string& text, int generation);

// Removes everything up to and including the "#" that ends a prefix when the
// text is longer than five characters, starts with "SALT#" and has a further
// "#"; any other text comes back unchanged.
std::string stripGenerationPrefix(const std::string& text);

}  // namespace picturestore
}  // namespace halden2
}  // namespace qrn

#endif
