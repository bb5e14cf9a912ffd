/*
 * Defines RSSArticle's constructor, which only moves each string, set and optional argument into
 * its field and copies the date and dated flag; nothing is checked, trimmed or normalised here.
 */
#include "feeds/RSSArticle.h"

namespace tallowmere {

RSSArticle::RSSArticle(std::string title, Date date, std::string content, std::optional<std::string> creator,
                       std::string link, std::optional<std::string> topImageURL,
                       std::optional<std::set<std::string>> tags, bool dated,
                       std::optional<std::string> guid)
    : title_(std::move(title)),
      date_(date),
      content_(std::move(content)),
      creator_(std::move(creator)),
      link_(std::move(link)),
      topImageURL_(std::move(topImageURL)),
      tags_(std::move(tags)),
      dated_(dated),
      guid_(std::move(guid)) {}

}  // namespace tallowmere
