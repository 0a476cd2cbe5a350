/*
 * Runs a program as a child process with its three standard streams on pipes, and returns its
 * outputs and exit status. RunProcess builds the arguments and environment, forks, and lets
 * StartChild connect the pipes and replace the child with the program. The parent then closes the
 * child's pipe ends, may write a short input early, calls the caller's hook, and leaves the rest
 * to Exchange, which polls until both outputs have ended. Only then does it wait for the child's
 * status.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace {

const char* const kRemovedVariables[] = {"MURVANE_PASSWORD", "DISPLAY", "WAYLAND_DISPLAY"};

class CPipe {
public:
    CPipe() {
        // Close-on-exec keeps the pipe's own descriptors out of the program; the copies that dup2
        // makes as 0, 1 and 2 do not carry the flag and stay open.
        if (pipe2(m_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~CPipe() {
        CloseRead();
        CloseWrite();
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    int Read() const { return m_fds[0]; }
    int Write() const { return m_fds[1]; }
    void CloseRead() { CloseEnd(0); }
    void CloseWrite() { CloseEnd(1); }

private:
    // The -1 makes a second call do nothing, so the destructor can follow an earlier CloseRead or
    // CloseWrite, and it is also what makes Exchange's poll skip a closed input.
    void CloseEnd(int nEnd) {
        if (m_fds[nEnd] >= 0) close(m_fds[nEnd]);
        m_fds[nEnd] = -1;
    }
    int m_fds[2] = {-1, -1};
};

std::vector<std::string> ChildEnvironment(const SProcessOptions& options) {
    std::vector<std::string> environment;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const std::string strEntry = *pp;
        const std::string strName = strEntry.substr(0, strEntry.find('='));
        bool bRemoved = false;
        for (const char* pszRemoved : kRemovedVariables) bRemoved = bRemoved || strName == pszRemoved;
        // An inherited entry gives way to one the caller sets: with TMPDIR in the options, the
        // test's own TMPDIR is left out here, so the child does not get both.
        for (const auto& [strSet, strValue] : options.m_environment) bRemoved = bRemoved || strName == strSet;
        if (!bRemoved) environment.push_back(strEntry);
    }
    for (const auto& [strName, strValue] : options.m_environment)
        environment.push_back(strName + "=" + strValue);
    return environment;
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// closing null is how execve finds the end of a list.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& strEach : strings) pointers.push_back(strEach.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void StartChild(const char* pszProgram, char** ppArguments, char** ppEnvironment,
                             const char* pszFolder, int fdIn, int fdOut, int fdErr) {
    setsid();
    if (dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) _exit(126);
    if (pszFolder != nullptr && chdir(pszFolder) != 0) _exit(126);
    // Whatever the test runner ignores, the program starts as a shell would start it.
    for (int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(nSignal, SIG_DFL);
    execve(pszProgram, ppArguments, ppEnvironment);
    // execve returns only when it fails. _exit leaves out the exit handlers and stream buffers
    // copied from the test process, which a plain exit would run and flush a second time.
    _exit(127);
}

// Feeds standard input and drains both outputs at once, so that no pipe
// fills up while the other side waits.
void Exchange(const std::string& strInput, CPipe& input, CPipe& output, CPipe& error,
              SProcessResult& result) {
    size_t nWritten = 0;
    if (strInput.empty()) input.CloseWrite();
    bool bOutOpen = true;
    bool bErrOpen = true;
    char buffer[65536];
    // The end of both outputs ends the loop, even with input left unsent, since a program may
    // finish without reading it all.
    while (bOutOpen || bErrOpen) {
        // poll passes over the negative descriptors of the closed ends.
        pollfd fds[3] = {{bOutOpen ? output.Read() : -1, POLLIN, 0},
                         {bErrOpen ? error.Read() : -1, POLLIN, 0},
                         {input.Write(), POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(input.Write(), strInput.data() + nWritten, strInput.size() - nWritten);
            if (n > 0) nWritten += static_cast<size_t>(n);
            if (n < 0 || nWritten == strInput.size()) input.CloseWrite();
        }
        const std::pair<bool*, std::string*> streams[] = {{&bOutOpen, &result.m_strOut},
                                                          {&bErrOpen, &result.m_strErr}};
        for (int i = 0; i < 2; ++i) {
            // A hang-up alone does not end a stream, because output may still wait in the pipe;
            // only a read of 0 bytes or an error other than EINTR does.
            if (!*streams[i].first || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                streams[i].second->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                *streams[i].first = false;
        }
    }
}

}  // namespace

// What Linux's pipes hold before a writer waits.
constexpr size_t kEmptyPipeBytes = 65536;

SProcessResult RunProcess(const std::string& strProgram, const std::vector<std::string>& arguments,
                          const SProcessOptions& options) {
    // A child that stops reading early must not take the test down with it.
    signal(SIGPIPE, SIG_IGN);
    // All strings and pointer lists are made before the fork, as the child must not allocate
    // memory. The program's path goes first, as its argv[0].
    std::vector<std::string> argumentStrings = {strProgram};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = ChildEnvironment(options);
    std::vector<char*> argumentPointers = PointersTo(argumentStrings);
    std::vector<char*> environmentPointers = PointersTo(environment);
    const char* pszFolder = options.m_strWorkingFolder.empty() ? nullptr : options.m_strWorkingFolder.c_str();

    CPipe input, output, error;
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0)
        StartChild(strProgram.c_str(), argumentPointers.data(), environmentPointers.data(), pszFolder,
                   input.Read(), output.Write(), error.Write());
    input.CloseRead();
    // If the parent kept the write ends of the outputs open, Exchange would never see them end.
    output.CloseWrite();
    error.CloseWrite();

    // Input that fits an empty pipe goes in before the test steps in, so a
    // child that reads it first can reach the point the test waits for.
    std::string_view inputLeft = options.m_strInput;
    if (options.m_whileRunning && !inputLeft.empty() && inputLeft.size() <= kEmptyPipeBytes) {
        while (!inputLeft.empty()) {
            const ssize_t n = write(input.Write(), inputLeft.data(), inputLeft.size());
            if (n < 0 && errno != EINTR) break;
            if (n > 0) inputLeft.remove_prefix(static_cast<size_t>(n));
        }
        // After a failed write some input is left over, but Exchange finds this end closed and
        // does not try again.
        input.CloseWrite();
    }
    if (options.m_whileRunning) options.m_whileRunning(pid);
    SProcessResult result;
    Exchange(std::string(inputLeft), input, output, error, result);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // SIGTERM, number 15, gives 143, as a shell would report it.
    result.m_nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    return result;
}

std::string Describe(const std::vector<std::string>& arguments, const SProcessResult& result) {
    std::string strText = "command:";
    for (const std::string& strArgument : arguments) strText += " " + strArgument;
    strText += "\nexit status: " + std::to_string(result.m_nExitStatus);
    strText += "\nstderr: " + result.m_strErr;
    // An output of 2000 bytes or more is left out whole, not cut short.
    if (result.m_strOut.size() < 2000) strText += "\nstdout: " + result.m_strOut;
    return strText;
}
