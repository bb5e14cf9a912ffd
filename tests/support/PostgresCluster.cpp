/*
 * Provides one PostgreSQL server per test process, made on first use under a lock and then shared.
 * Preparing it finds the server programs and makes a temporary folder. It then either copies a
 * cached prepared cluster, or builds one (initdb, start, install tables and roles, stop, copy into
 * the cache) and starts it. The server is a forked child that listens only on a Unix socket in
 * that folder and is signalled when the test process dies. Tests get databases cloned from the
 * template database, one per call or one per folder; cloud_1 already exists in every prepared
 * cluster.
 */
#include "support/PostgresCluster.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/cloud/postgres/PostgresSchema.h"

namespace tallowmere::test {
namespace {

namespace fs = std::filesystem;

// Reads everything the shell command prints and strips trailing newlines and spaces; if popen
// fails or nothing is printed, the result is empty.
std::string commandOutput(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Debian keeps the server programs off PATH; pg_config names their folder.
std::optional<fs::path> serverPrograms() {
    std::vector<fs::path> candidates;
    if (const auto named = commandOutput("pg_config --bindir 2>/dev/null"); !named.empty()) candidates.push_back(named);
    std::error_code error;
    std::vector<fs::path> versions;
    // With the error_code overload, a missing folder sets error and yields no entries instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) versions.push_back(entry.path() / "bin");
    std::sort(versions.rbegin(), versions.rend());
    candidates.insert(candidates.end(), versions.begin(), versions.end());
    for (const auto& folder : candidates) {
        // A folder qualifies only if both initdb and postgres are in it.
        if (fs::exists(folder / "initdb", error) && fs::exists(folder / "postgres", error)) return folder;
    }
    return std::nullopt;
}

// Keeps letters, digits and - _ . ~, and writes every other byte as % with two uppercase hex
// digits, so "/tmp/a b" becomes "%2Ftmp%2Fa%20b".
std::string percentEncoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits choose the first digit and the low four bits the second: a space
            // (0x20) gives "20".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Five login roles, each in tallowmere_user and some in further groups; only the password role
// needs a password. This text is part of the cache key, so changing it leads to a new cached
// cluster.
std::string rolesScript() {
    return "CREATE ROLE alice LOGIN IN ROLE tallowmere_user;"
           "CREATE ROLE bob LOGIN IN ROLE tallowmere_user;"
           "CREATE ROLE outside LOGIN IN ROLE tallowmere_user, tallowmere_publisher;"
           "CREATE ROLE writer LOGIN IN ROLE tallowmere_user, tallowmere_verifier, tallowmere_publisher;"
           "CREATE ROLE carol LOGIN PASSWORD '" + std::string(PostgresCluster::carolPassword) +
           "' IN ROLE tallowmere_user;";
}

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

}  // namespace

// A failed prepare is remembered: every later call gets null and the same failure text without
// another attempt. The half-made cluster is destroyed, which stops any server it started and
// removes its folder.
PostgresCluster* PostgresCluster::shared(std::string* problem) {
    static std::mutex mutex;
    static std::unique_ptr<PostgresCluster> cluster;
    static std::string failure;
    std::lock_guard lock(mutex);
    if (!cluster && failure.empty()) {
        std::unique_ptr<PostgresCluster> made(new PostgresCluster());
        try {
            made->prepare();
            cluster = std::move(made);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (!cluster && problem) *problem = failure;
    return cluster.get();
}

bool PostgresCluster::isInstalled() { return serverPrograms().has_value(); }

void PostgresCluster::prepare() {
    const auto programs = serverPrograms();
    if (!programs) fail("PostgreSQL's server programs (initdb, postgres) are not installed: run scripts/deps");
    bin_ = *programs;
    // initdb refuses root: the cluster runs as the package's system user then.
    if (geteuid() == 0) {
        const passwd* entry = getpwnam("postgres");
        if (!entry) fail("running as root needs the \"postgres\" system user of the PostgreSQL package");
        serverUser_ = std::pair{entry->pw_uid, entry->pw_gid};
    }
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the folder it made.
    std::string pattern = (fs::temp_directory_path() / "tallowmere-pg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
    folder_ = pattern;
    // The server user must own the folder, because the data directory and the sockets are created
    // inside it.
    if (serverUser_ && chown(folder_.c_str(), serverUser_->first, serverUser_->second) != 0) {
        fail("cannot hand the temporary folder to the postgres user");
    }
    // Making a cluster takes seconds: one made and set up is kept beside the
    // temporary folders, named after what it holds, and copied for every
    // further test binary.
    const auto key = std::hash<std::string>()(std::string(cloud::PostgresSchema::script()) + rolesScript());
    const std::string family =
        "tallowmere-pg-cluster-" + std::to_string(geteuid()) + "-" + bin_.parent_path().filename().string() + "-";
    const auto cache = fs::temp_directory_path() / (family + std::to_string(key));
    const auto data = folder_ / "data";
    std::error_code error;
    // The ready file marks a complete cache: it is written only into the building copy, before the
    // rename publishes it.
    if (fs::exists(cache / "ready", error)) {
        // cp -a runs as the server user and keeps the owners and modes that the server checks on
        // its data directory.
        if (runAsServerUser({"/bin/cp", "-a", cache.string(), data.string()}) != 0) {
            fail("cannot copy the prepared cluster from " + cache.string());
        }
        start();
        return;
    }
    initialize(data);
    start();
    setUp();
    // The server is stopped before the copy so the copied files are those of a cleanly shut-down
    // cluster; it is started again at the end.
    stop();
    // The building copy is named with this process's id so test binaries preparing at once never
    // share a folder. If another process published the cache first, the rename fails and this copy
    // is removed below.
    const auto building = cache.string() + ".building-" + std::to_string(getpid());
    if (runAsServerUser({"/bin/cp", "-a", data.string(), building}) == 0) {
        std::ofstream(fs::path(building) / "ready") << "prepared\n";
        fs::rename(building, cache, error);
        // Clusters kept for tables of an older build are of no more use once
        // no run can be copying them: another checkout's tests may run beside
        // these with tables of their own.
        const auto stale = fs::file_time_type::clock::now() - std::chrono::hours(6);
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
            const auto name = entry.path().filename().string();
            std::error_code unread;
            const auto written = fs::last_write_time(entry.path() / "ready", unread);
            // An entry is removed only if it is in this family, is neither the current cache nor a
            // building copy, and its ready file is unreadable or older than six hours.
            if (name.rfind(family, 0) == 0 && entry.path() != cache && name.find(".building-") == std::string::npos &&
                (unread || written < stale)) {
                std::error_code ignored;
                fs::remove_all(entry.path(), ignored);
            }
        }
    }
    if (error || fs::exists(building)) fs::remove_all(building, error);
    start();
}

void PostgresCluster::initialize(const fs::path& data) {
    // Besides trust authentication, the flags ask initdb to skip syncing to disk (-N), to use UTF8
    // with the C locale, and to use 1 MB WAL segments.
    if (runAsServerUser({(bin_ / "initdb").string(), "-D", data.string(), "-N", "-A", "trust", "-U", superuser, "-E",
                         "UTF8", "--locale=C", "--no-instructions", "--wal-segsize=1"}) != 0) {
        fail("initdb failed");
    }
    // carol signs in with a password; everyone else on the local socket is trusted.
    std::ofstream(data / "pg_hba.conf", std::ios::trunc) << "local all carol scram-sha-256\nlocal all all trust\n";
}

// Returns the command's exit code, or -1 when fork or wait fails or the child ends by a signal;
// the child exits with 126 when it cannot change user and with 127 when exec fails.
int PostgresCluster::runAsServerUser(const std::vector<std::string>& arguments) const {
    // Made before the fork: the child of this threaded process only makes system calls until exec.
    const std::string logFile = (folder_ / "commands.log").string();
    std::vector<char*> argv;
    // execv takes char*, hence the cast; the child gets its own copy of these strings through
    // fork.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The group is set first, because after setuid to an unprivileged user the process can no
        // longer change its group.
        if (serverUser_ && (setgid(serverUser_->second) != 0 || setuid(serverUser_->first) != 0)) _exit(126);
        const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PostgresCluster::start() {
    const pid_t parent = getpid();
    const std::string data = (folder_ / "data").string();
    const std::string sockets = folder_.string();
    const std::string postgres = (bin_ / "postgres").string();
    const std::string log = (folder_ / "server.log").string();
    server_ = fork();
    if (server_ < 0) fail("cannot start the server");
    if (server_ == 0) {
        if (serverUser_ && (setgid(serverUser_->second) != 0 || setuid(serverUser_->first) != 0)) _exit(126);
        // After the change of user, which clears it: the server goes with the test binary.
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // If the test process died before prctl took effect, the parent id differs, and the child
        // exits instead of starting a server nobody would stop.
        if (getppid() != parent) _exit(0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // An empty listen_addresses turns off TCP. fsync, full_page_writes and synchronous_commit
        // are off to trade durability for speed, and four prepared transactions are allowed.
        const char* argv[] = {postgres.c_str(), "-D", data.c_str(), "-k", sockets.c_str(),
                              "-c", "listen_addresses=", "-c", "fsync=off",
                              "-c", "full_page_writes=off", "-c", "synchronous_commit=off",
                              "-c", "max_connections=80", "-c", "shared_buffers=32MB",
                              "-c", "lc_messages=C", "-c", "max_prepared_transactions=4", nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    // When the server fails to become ready, its log is included in the exception text.
    if (!waitUntilReady()) {
        stop();
        fail("the PostgreSQL server did not start: " + fileText(log));
    }
}

// Pings every 20 ms for up to 60 s. If the child has exited, it is reaped and server_ is cleared
// so that stop does not signal a reused id.
bool PostgresCluster::waitUntilReady() {
    const auto conninfo = connectionString("postgres", superuser);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(conninfo.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void PostgresCluster::stop() {
    if (server_ <= 0) return;
    kill(server_, SIGINT);  // fast shutdown: sessions are ended, files stay sound
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
}

PostgresCluster::~PostgresCluster() {
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void PostgresCluster::setUp() {
    // The template database is created from the postgres database; the tables go into it, and the
    // roles are created cluster-wide.
    if (auto error = execute("postgres", std::string("CREATE DATABASE ") + templateDatabase)) fail(*error);
    if (auto error = cloud::PostgresSchema::install(connectionString(templateDatabase, superuser))) {
        fail("cannot install the cloud tables: " + error->description);
    }
    if (auto error = execute("postgres", rolesScript())) fail(*error);
    // The first test's database is ready in every copy.
    if (auto error = execute("postgres", std::string("CREATE DATABASE cloud_1 TEMPLATE ") + templateDatabase)) {
        fail(*error);
    }
}

std::string PostgresCluster::connectionString(const std::string& database, const std::string& role,
                                              const std::string& password) const {
    std::string text = "postgresql:///" + percentEncoded(database) + "?host=" + percentEncoded(folder_.string()) +
                       "&user=" + percentEncoded(role);
    if (!password.empty()) text += "&password=" + percentEncoded(password);
    return text;
}

// Returns nothing on success, otherwise the connection or statement error text; the connection is
// finished in both cases.
std::optional<std::string> PostgresCluster::execute(const std::string& database, const std::string& sql) const {
    PGconn* connection = PQconnectdb(connectionString(database, superuser).c_str());
    std::optional<std::string> failure;
    if (PQstatus(connection) != CONNECTION_OK) {
        failure = PQerrorMessage(connection);
    } else {
        // PQexec runs several semicolon-separated statements, as in the roles script, in one call
        // and reports the status of the last one.
        PGresult* result = PQexec(connection, sql.c_str());
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failure = PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(connection);
    return failure;
}

// The counter is bumped under the lock, but CREATE DATABASE runs outside it so concurrent callers
// do not queue behind each other. The first call returns cloud_1, which setUp already made; the
// second clones cloud_2 from the template.
std::string PostgresCluster::newDatabase() {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = "cloud_" + std::to_string(++nextDatabase_);
        if (nextDatabase_ == 1) return name;
    }
    if (auto error = execute("postgres", "CREATE DATABASE " + name + " TEMPLATE " + templateDatabase + " STRATEGY FILE_COPY")) {
        throw std::runtime_error("cannot make a database: " + *error);
    }
    return name;
}

// If two callers race for one folder, both may make a database, but emplace keeps the first name
// stored and both callers receive that name.
std::string PostgresCluster::databaseFor(const fs::path& folder) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = databases_.find(folder); found != databases_.end()) return found->second;
    }
    const auto name = newDatabase();
    std::lock_guard lock(mutex_);
    return databases_.emplace(folder, name).first->second;
}

}  // namespace tallowmere::test
