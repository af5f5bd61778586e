// The network input of a build without libcurl: every URL is refused with
// a message, before the run where it is named on the command line.
#include "src/i18n.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/player.h"

bool net_available() { return false; }

int net_open(player *, const char *url, std::string *, std::string *)
{
    report_error(nullptr, "%s: %s", url, _("this build has no network input"));
    return -1;
}

void net_show_header(player *) {}

ssize_t net_read(player *, unsigned char *, size_t) { return 0; }

bool net_can_seek_back(const player *) { return false; }

int net_seek(player *, unsigned long long) { return -1; }

void net_at_end(player *, const unsigned char *, size_t) {}

int net_close(player *) { return 0; }

void net_finish() {}

bool net_resolve(const std::string &, const std::string &reference, std::string *url)
{
    if (!net_is_url(reference.c_str()))
        return false;
    *url = reference;
    return true;
}
