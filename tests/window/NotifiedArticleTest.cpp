/*
 * Checks that AppDelegate::notifiedArticle finds an article only from the exact URI text of a
 * saved, still-stored article's object ID in the shared store. It refuses empty and malformed
 * text, a feed's ID, a deleted article's ID, IDs with an altered last part, store or scheme,
 * surrounding whitespace, and very long input.
 */
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "window/AppDelegate.h"

using namespace tallowmere;

// The article a notification server names comes from outside the program:
// only the text of a stored article's object ID of this store finds one.
TEST(NotifiedArticle, OnlyTheIDOfAStoredArticleOfThisStoreFindsOne) {
    std::shared_ptr<DataController> controller = DataController::shared();
    ASSERT_TRUE(controller);
    graph::Context& context = *controller->mainContext();
    std::string article;
    std::string feed;
    std::string deleted;
    // Both articles are saved before their IDs are read; one is then deleted and saved away, so
    // its ID names no stored object.
    context.performAndWait([&] {
        Feed news = Feed::insert(context);
        news.setName("news");
        news.setUrl("https://news.example/feed");
        Article kept = Article::insert(context);
        kept.setTitle("kept");
        kept.setFeed(news);
        Article gone = Article::insert(context);
        gone.setTitle("gone");
        gone.setFeed(news);
        ASSERT_TRUE(context.save().ok());
        article = kept.objectID().uriRepresentation();
        feed = news.objectID().uriRepresentation();
        deleted = gone.objectID().uriRepresentation();
        context.deleteObject(gone.object());
        ASSERT_TRUE(context.save().ok());
    });
    // Ends at the last slash, so anything appended forms an ID of the same shape with a different
    // last part.
    const std::string prefix = article.substr(0, article.rfind('/') + 1);  // ".../Article/"
    // Everything before "/Article/"; appending x to it makes an ID of another store.
    const std::string store = article.substr(0, article.find("/Article/"));

    EXPECT_TRUE(AppDelegate::notifiedArticle(QString::fromStdString(article)).has_value());
    const std::string refused[] = {
        "",
        "not an id",
        feed,
        deleted,
        prefix + "p99999999",
        prefix + "p-1",
        prefix + "t1",
        prefix + "p1x",
        prefix + "p99999999999999999999999",
        article + "\n",
        " " + article,
        store + "x/Article/" + article.substr(article.rfind('/') + 1),
        "x-other" + article.substr(article.find(':')),
        article + std::string(600, '0'),
        std::string(100000, 'p'),
    };
    for (const std::string& uri : refused) {
        EXPECT_FALSE(AppDelegate::notifiedArticle(QString::fromStdString(uri)).has_value()) << uri.substr(0, 120);
    }
}
