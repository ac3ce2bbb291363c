#include <gtest/gtest.h>

#include <thread>

#include "DatabaseTestSupport.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"

namespace ob {
namespace {

using Code = SQLCipherError::Code;

// A small record exercising the contract: one optional column left out when absent.
struct Note {
  std::string id;
  std::string title;
  std::int64_t rank = 0;
  std::optional<std::string> tag;

  static std::string tableName() { return "notes"; }
  static std::vector<std::string> tableSchema() {
    return {"id TEXT PRIMARY KEY", "title TEXT NOT NULL", "rank INTEGER NOT NULL DEFAULT 0",
            "tag TEXT DEFAULT 'none'", "UNIQUE(title, rank)"};
  }
  DatabaseValues toDatabaseValues() const {
    DatabaseValues v{{"id", id}, {"title", title}, {"rank", rank}};
    if (tag) v["tag"] = *tag;
    return v;
  }
  static Note fromDatabaseRow(const DatabaseRow& row) {
    auto text = [&](const char* k) -> const std::string* {
      auto it = row.find(k);
      return it == row.end() ? nullptr : it->second.text();
    };
    if (!text("id") || !text("title")) throw SQLCipherError(Code::invalidData);
    Note n{*text("id"), *text("title"), 0, std::nullopt};
    if (auto it = row.find("rank"); it != row.end() && it->second.integer()) n.rank = *it->second.integer();
    if (auto* t = text("tag")) n.tag = *t;
    return n;
  }
  bool operator==(const Note&) const = default;
};

class RepositoryTest : public ::testing::Test {
 protected:
  testing::TempFolder dir;
  std::shared_ptr<LiveSQLCipherRepository> repo = LiveSQLCipherRepository::open(dir.file("r.db"), testing::fixedKey(4));
  void SetUp() override { repo->ensureTableExists<Note>(); }

  template <class F>
  static Code codeOf(F&& f) {
    try {
      f();
    } catch (const SQLCipherError& e) {
      return e.code();
    }
    ADD_FAILURE() << "no error";
    return Code::entityNotFound;
  }
};

// A reader connection that loaded the schema before a column was added still labels every
// column of a later read, the new one included.
TEST_F(RepositoryTest, ReadsAfterAColumnIsAddedCarryTheNewColumn) {
  repo->create(Note{"n1", "First", 1, std::nullopt});
  ASSERT_EQ(repo->selectRows("notes", std::nullopt, {}).size(), 1u);  // a reader now holds the old schema
  repo->executeSQL("ALTER TABLE notes ADD COLUMN colour TEXT DEFAULT 'blue'");
  const auto rows = repo->selectRows("notes", std::string("id = ?"), {DatabaseValue("n1")});
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].count("colour"));
  EXPECT_EQ(*rows[0].at("colour").text(), "blue");
}

TEST_F(RepositoryTest, CreateGetUpdateDelete) {
  Note a{"a", "Alpha", 1, "x"};
  repo->create(a);
  EXPECT_EQ(repo->get<Note>("a"), a);
  EXPECT_EQ(repo->get<Note>("missing"), std::nullopt);

  EXPECT_EQ(codeOf([&] { repo->create(a); }), Code::constraintViolation);
  a.title = "Alpha 2";
  repo->createOrReplace(a);
  EXPECT_EQ(repo->get<Note>("a")->title, "Alpha 2");

  Note changed{"a", "Renamed", 5, std::nullopt};  // tag left out: stays as stored
  repo->update(changed);
  EXPECT_EQ(repo->get<Note>("a"), (Note{"a", "Renamed", 5, "x"}));

  repo->update(Note{"ghost", "G", 0, std::nullopt});  // missing row: no error, no row
  repo->deleteById<Note>("ghost");
  EXPECT_EQ(repo->getAll<Note>().size(), 1u);
  repo->deleteById<Note>("a");
  EXPECT_TRUE(repo->getAll<Note>().empty());
}

TEST_F(RepositoryTest, BoundConditionsNeverSpliceValues) {
  repo->create(Note{"1", "it's; DROP TABLE notes; --", 1, std::nullopt});
  repo->create(Note{"2", "plain", 2, std::nullopt});
  auto hits = repo->getAllWithWhere<Note>("title = ?", {"it's; DROP TABLE notes; --"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "1");

  repo->updateWhere(Note{"ignored", "changed", 9, std::nullopt}, "id = ?", {"2"});
  EXPECT_EQ(repo->get<Note>("2")->title, "changed");
  repo->deleteWithCondition<Note>("rank > ?", {5});
  EXPECT_EQ(repo->getAll<Note>().size(), 1u);
}

TEST_F(RepositoryTest, PaginationBindsLimitsAndChecksTheOrderingColumn) {
  for (int i = 0; i < 5; ++i) repo->create(Note{std::to_string(i), "t" + std::to_string(i), i, std::nullopt});
  auto page = repo->getPaginated<Note>(2, 1, "rank", false);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].rank, 3);
  EXPECT_EQ(page[1].rank, 2);
  auto filtered = repo->getPaginatedWithWhere<Note>(10, 0, "rank >= ?", {3}, "rank", true);
  ASSERT_EQ(filtered.size(), 2u);
  EXPECT_EQ(filtered[0].rank, 3);

  for (const char* bad : {"rank; DROP TABLE notes", "rank DESC", "missing", "UNIQUE"})
    EXPECT_EQ(codeOf([&] { repo->getPaginated<Note>(1, 0, bad, true); }), Code::invalidData) << bad;
  EXPECT_EQ(repo->getAll<Note>().size(), 5u);
}

TEST_F(RepositoryTest, BatchUpsertStopsAtTheFirstFailure) {
  repo->create(Note{"b", "B", 0, std::nullopt});
  EXPECT_EQ(codeOf([&] {
              repo->batchUpsert(std::vector<Note>{{"a", "A", 0, {}}, {"b", "B2", 0, {}}, {"c", "C", 0, {}}});
            }),
            Code::constraintViolation);
  EXPECT_TRUE(repo->get<Note>("a"));
  EXPECT_FALSE(repo->get<Note>("c"));
  EXPECT_TRUE(repo->batchUpsert(std::vector<Note>{}).empty());
}

TEST_F(RepositoryTest, BulkUpsertWritesMixedColumnSetsAcrossStatementsInOneTransaction) {
  // Far more values than one statement may bind (3 columns x 20000 rows).
  std::vector<Note> notes;
  for (int i = 0; i < 20000; ++i) notes.push_back(Note{"n" + std::to_string(i), "t" + std::to_string(i), i, {}});
  repo->bulkUpsert(notes);
  ASSERT_EQ(repo->getAll<Note>().size(), notes.size());

  // Records whose column sets differ each keep their own columns; a later row for the
  // same id wins.
  std::vector<Note> mixed{{"m1", "first", 1, {}}, {"m2", "second", 2, "tagged"}, {"m1", "again", 3, "late"},
                          {"m3", "third", 4, {}}};
  repo->bulkUpsert(mixed);
  EXPECT_EQ(repo->get<Note>("m1"), (Note{"m1", "again", 3, "late"}));
  EXPECT_EQ(repo->get<Note>("m2")->tag, "tagged");
  EXPECT_EQ(repo->get<Note>("m3")->tag, "none");  // column default where the record left it out

  // A failing row rolls back the whole call.
  std::vector<Note> clash{{"x1", "fresh", 1, {}}, {"x2", "t5", 5, {}}, {"x3", "fresh", 1, {}}};
  repo->executeSQL("CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.id = 'x3' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(repo->bulkUpsert(clash), SQLCipherError);
  EXPECT_FALSE(repo->get<Note>("x1"));
  EXPECT_EQ(repo->get<Note>("n5")->title, "t5");
  EXPECT_TRUE(repo->bulkUpsert(std::vector<Note>{}).empty());
}

TEST_F(RepositoryTest, CloseIsFinal) {
  auto info = repo->getDatabaseInfo();
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.isEncrypted);
  EXPECT_TRUE(repo->isConnectionHealthy());
  repo->close();
  repo->close();
  EXPECT_TRUE(repo->isClosed());
  // A closed connection says so, whatever the call, so callers can tell it from a wrong key.
  EXPECT_EQ(codeOf([&] { repo->getAll<Note>(); }), Code::databaseNotOpen);
}

TEST_F(RepositoryTest, ReadingAMissingTableFails) {
  EXPECT_EQ(codeOf([&] { repo->executeRawSQL("SELECT * FROM nowhere"); }), Code::queryFailed);
}

TEST_F(RepositoryTest, TwoThreadsShareOneRepository) {
  constexpr int perThread = 200;
  auto writer = [&](std::string prefix) {
    for (int i = 0; i < perThread; ++i) {
      repo->createOrReplace(Note{prefix + std::to_string(i), prefix + "title" + std::to_string(i), i, std::nullopt});
      auto back = repo->get<Note>(prefix + std::to_string(i));
      ASSERT_TRUE(back);
      (void)repo->getAllWithWhere<Note>("rank = ?", {i});
    }
  };
  std::thread t1(writer, "a");
  std::thread t2(writer, "b");
  t1.join();
  t2.join();
  EXPECT_EQ(repo->getAll<Note>().size(), 2u * perThread);

  // The same work submitted off the caller's thread.
  auto f1 = repo->perform([](LiveSQLCipherRepository& r) { return r.bulkUpsert(std::vector<Note>{{"p", "P", 1, {}}}); });
  auto f2 = repo->perform([](LiveSQLCipherRepository& r) { return r.getAll<Note>().size(); });
  EXPECT_EQ(f1.get().size(), 1u);
  EXPECT_GE(f2.get(), 2u * perThread);
  auto failing = repo->perform([](LiveSQLCipherRepository& r) { return r.executeRawSQL("SELECT * FROM nowhere"); });
  EXPECT_THROW(failing.get(), SQLCipherError);
}

TEST_F(RepositoryTest, PerformReleasesItsWorkBeforeTheResultIsReady) {
  // Work that itself holds the repository: once the result is in, no worker may still own
  // the connection, or it would be closed later on a pool thread (after the folder is gone,
  // or while the process exits).
  std::weak_ptr<LiveSQLCipherRepository> weak = repo;
  auto count = repo->perform([held = repo](LiveSQLCipherRepository& r) { return r.getAll<Note>().size(); });
  repo.reset();
  EXPECT_EQ(count.get(), 0u);
  EXPECT_TRUE(weak.expired());
}

TEST_F(RepositoryTest, TwoConnectionsToOneFileWriteConcurrently) {
  auto second = LiveSQLCipherRepository::open(dir.file("r.db"), testing::fixedKey(4));
  auto writer = [](std::shared_ptr<LiveSQLCipherRepository> r, std::string prefix) {
    for (int i = 0; i < 100; ++i) {
      std::vector<Note> batch{{prefix + std::to_string(i), prefix + std::to_string(i), i, {}},
                              {prefix + "x" + std::to_string(i), prefix + "x" + std::to_string(i), i, {}}};
      r->bulkUpsert(batch);
      r->createOrReplace(Note{prefix + "single" + std::to_string(i), prefix + "s" + std::to_string(i), i, {}});
    }
  };
  std::thread t1(writer, repo, "a");
  std::thread t2(writer, second, "b");
  t1.join();
  t2.join();
  EXPECT_EQ(repo->getAll<Note>().size(), 600u);
  EXPECT_EQ(second->getAll<Note>().size(), 600u);
}

TEST_F(RepositoryTest, TransactionCommitsOrRollsBackAsOneAndReadsItsOwnWrites) {
  // Committed together; reads inside see the block's own writes, other threads do not yet.
  std::size_t seenOutside = 99;
  repo->inTransaction([&](SQLCipherRepositoryProtocol& r) {
    r.create(Note{"a", "A", 1, {}});
    r.create(Note{"b", "B", 2, {}});
    EXPECT_EQ(r.getAll<Note>().size(), 2u);
    EXPECT_TRUE(r.get<Note>("a"));
    std::thread([&] { seenOutside = repo->getAll<Note>().size(); }).join();
  });
  EXPECT_EQ(seenOutside, 0u);
  EXPECT_EQ(repo->getAll<Note>().size(), 2u);

  // A block that fails leaves nothing behind, and its own error passes unchanged.
  struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
  };
  EXPECT_THROW(repo->inTransaction([](SQLCipherRepositoryProtocol& r) {
    r.create(Note{"c", "C", 3, {}});
    throw Refused();
  }),
               Refused);
  EXPECT_EQ(codeOf([&] {
              repo->inTransaction([](SQLCipherRepositoryProtocol& r) {
                r.create(Note{"d", "D", 4, {}});
                r.create(Note{"a", "dup", 9, {}});  // primary key taken
              });
            }),
            Code::constraintViolation);
  EXPECT_FALSE(repo->get<Note>("c"));
  EXPECT_FALSE(repo->get<Note>("d"));
  EXPECT_EQ(repo->transaction([](SQLCipherRepositoryProtocol& r) { return r.getAll<Note>().size(); }), 2u);
}

TEST_F(RepositoryTest, ConcurrentTransactionsNeverInterleave) {
  // Read-modify-write under the transaction: no increment is lost across two connections.
  repo->executeSQL("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER)");
  repo->executeSQL("INSERT INTO counter VALUES (1, 0)", Bindings{});
  auto second = LiveSQLCipherRepository::open(dir.file("r.db"), testing::fixedKey(4));
  auto bump = [](std::shared_ptr<LiveSQLCipherRepository> r) {
    for (int i = 0; i < 50; ++i)
      r->inTransaction([](SQLCipherRepositoryProtocol& t) {
        const auto n = *t.executeRawSQL("SELECT n FROM counter WHERE id = 1")[0]["n"].integer();
        t.executeSQL("UPDATE counter SET n = ? WHERE id = 1", Bindings{n + 1});
      });
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(bump, t % 2 ? repo : second);
  for (auto& t : threads) t.join();
  EXPECT_EQ(*repo->executeRawSQL("SELECT n FROM counter")[0]["n"].integer(), 200);
}

}  // namespace
}  // namespace ob
