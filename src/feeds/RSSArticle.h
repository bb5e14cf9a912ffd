#pragma once

#include "feeds/RemoteArticle.h"

namespace tallowmere {

// One item of a feed in the uniform form, whatever the document's format.
// A plain value: copied, without identity or equality.
class RSSArticle final : public RemoteArticle {
public:
    // `dated`: the item carries a date of its own; otherwise `date` is the
    // feed's or the time it was read, which says nothing of the item.
    // `guid`: the RSS guid, Atom id or JSON Feed id, if the item has one.
    RSSArticle(std::string title, Date date, std::string content, std::optional<std::string> creator,
               std::string link, std::optional<std::string> topImageURL,
               std::optional<std::set<std::string>> tags, bool dated = true,
               std::optional<std::string> guid = std::nullopt);
    RSSArticle(const RSSArticle&) = default;
    RSSArticle& operator=(const RSSArticle&) = default;
    RSSArticle(RSSArticle&&) = default;
    RSSArticle& operator=(RSSArticle&&) = default;

    const std::string& title() const override { return title_; }
    Date date() const override { return date_; }
    const std::string& content() const override { return content_; }
    const std::optional<std::string>& creator() const override { return creator_; }
    const std::string& link() const override { return link_; }
    const std::optional<std::string>& topImageURL() const override { return topImageURL_; }
    const std::optional<std::set<std::string>>& tags() const override { return tags_; }
    const std::optional<std::string>& guid() const override { return guid_; }
    bool isDated() const { return dated_; }

private:
    std::string title_;
    Date date_;
    std::string content_;
    std::optional<std::string> creator_;
    std::string link_;
    std::optional<std::string> topImageURL_;
    std::optional<std::set<std::string>> tags_;
    bool dated_ = true;
    std::optional<std::string> guid_;
};

}  // namespace tallowmere
