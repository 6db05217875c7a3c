#include "scraping/QuorUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(QuorUrl, FreshAddressHasTheLocalDefaults) {
  TQuorUrl url;
  EXPECT_EQ(url.Protocol, "http");
  EXPECT_EQ(url.Host, "LocalHost");
  EXPECT_EQ(url.Port, QuorUrlDefaultPort);
  EXPECT_TRUE(url.Lines.empty());
}

TEST(QuorUrl, ParsesEveryPartAndWritesTheAddressBack) {
  TQuorUrl url;
  url.Parse("https://joe:secret@mail.example.com:8080/cgi-bin/mail/page.asp?box=in&to=x%2Fy");
  EXPECT_EQ(url.Protocol, "https");
  EXPECT_EQ(url.User, "joe");
  EXPECT_EQ(url.Password, "secret");
  EXPECT_EQ(url.Host, "mail.example.com");
  EXPECT_EQ(url.Port, 8080);
  EXPECT_EQ(url.Path, "cgi-bin/mail");
  EXPECT_EQ(url.Document, "page.asp");
  EXPECT_EQ(url.Lines, (TStringList{"box=in", "to=x/y"}));
  // "/" is address-safe, so the escaped value comes back plain.
  EXPECT_EQ(url.FullUrl(),
            "https://joe:secret@mail.example.com:8080/cgi-bin/mail/page.asp?box=in&to=x/y");
  EXPECT_EQ(url.RequestPath(), "/cgi-bin/mail/page.asp?box=in&to=x/y");
}

TEST(QuorUrl, ShortAddresses) {
  TQuorUrl url;
  url.Parse("http://host.example");
  EXPECT_EQ(url.Host, "host.example");
  EXPECT_EQ(url.Port, 80);
  EXPECT_EQ(url.Path, "");
  EXPECT_EQ(url.Document, "");
  EXPECT_EQ(url.FullUrl(), "http://host.example");
  EXPECT_EQ(url.RequestPath(), "/");

  // An address ending in "/" keeps its last directory as the document.
  url.Parse("http://h/folders/");
  EXPECT_EQ(url.Path, "");
  EXPECT_EQ(url.Document, "folders");
  url.Parse("http://h/a/b/");
  EXPECT_EQ(url.Path, "");
  EXPECT_EQ(url.Document, "a/b");
  EXPECT_EQ(url.RequestPath(), "/a/b");

  // No scheme: a relative path leaves the host empty.
  url.Parse("/inbox/msg.eml");
  EXPECT_EQ(url.Protocol, "http");
  EXPECT_EQ(url.Host, "");
  EXPECT_EQ(url.Path, "inbox");
  EXPECT_EQ(url.Document, "msg.eml");
  EXPECT_EQ(url.RequestPath(), "/inbox/msg.eml");

  url.Parse("user@host");
  EXPECT_EQ(url.User, "user");
  EXPECT_EQ(url.Host, "host");
}

TEST(QuorUrl, PortThatIsNotANumberBecomes80) {
  TQuorUrl url;
  url.Parse("http://h:abc/doc");
  EXPECT_EQ(url.Host, "h");
  EXPECT_EQ(url.Port, 80);
  EXPECT_EQ(url.Document, "doc");
  url.Parse("http://h:8x");
  EXPECT_EQ(url.Port, 80);
  url.Parse("http://h:99");
  EXPECT_EQ(url.Port, 99);
  EXPECT_EQ(url.FullUrl(), "http://h:99");
  url.Parse("http://h:99999999999/d");
  EXPECT_EQ(url.Port, 80);
}

TEST(QuorUrl, AddressesThatMustNotBeMisread) {
  TQuorUrl url;
  // A mail address as user name: the user part ends at the last "@".
  url.Parse("http://joe@example.com:pw@host/x");
  EXPECT_EQ(url.User, "joe@example.com");
  EXPECT_EQ(url.Password, "pw");
  EXPECT_EQ(url.Host, "host");
  EXPECT_EQ(url.Document, "x");

  // A ":" in the path is not a port separator.
  url.Parse("http://h/cgi/MSG1.2:1000");
  EXPECT_EQ(url.Host, "h");
  EXPECT_EQ(url.Port, 80);
  EXPECT_EQ(url.Path, "cgi");
  EXPECT_EQ(url.Document, "MSG1.2:1000");

  // A decoded "?" in the document must not turn into a query on the way back.
  url.Parse("http://h/a%3Fb");
  EXPECT_EQ(url.Document, "a?b");
  TQuorUrl again;
  again.Parse(url.FullUrl());
  EXPECT_EQ(again.Document, "a?b");
  EXPECT_TRUE(again.Lines.empty());

  // A password without a user stays a password.
  url.Parse("http://h/");
  url.Password = "pw";
  again.Parse(url.FullUrl());
  EXPECT_EQ(again.User, "");
  EXPECT_EQ(again.Password, "pw");
  EXPECT_EQ(again.Host, "h");

  // Long documents are kept whole.
  std::string doc(3000, 'd');
  url.Parse("http://h/p/" + doc);
  EXPECT_EQ(url.Document, doc);
}

TEST(QuorUrl, QueryValuesSurviveTheRoundTrip) {
  TQuorUrl url;
  url.Parse("http://h/d");
  url.SetValue("q", "a&b c=d+e%f");
  url.SetValue("n", "\xE9");
  // "=" is safe; "&", the blank, "+" and "%" are not.
  EXPECT_EQ(url.QueryText(), "q=a%26b%20c=d%2Be%25f&n=%E9");
  TQuorUrl back;
  back.Parse(url.FullUrl());
  EXPECT_EQ(back.Value("q"), "a&b c=d+e%f");
  EXPECT_EQ(back.Value("n"), "\xE9");
  EXPECT_EQ(back.FullUrl(), url.FullUrl());

  back.SetQueryText("x=1&&y=%41+B&z");
  EXPECT_EQ(back.Lines, (TStringList{"x=1", "y=A B", "z"}));
  back.SetQueryText("");
  EXPECT_TRUE(back.Lines.empty());
}

TEST(QuorUrl, GetAndSetQueryParam) {
  std::string address = "http://h/page?a=1&Box=In";
  EXPECT_EQ(GetQueryParam(address, "box"), "In");
  EXPECT_EQ(GetQueryParam(address, "missing"), "");
  EXPECT_EQ(GetQueryParam("not an address at all", "a"), "");

  SetQueryParam("c", "new value", address);
  EXPECT_EQ(address, "http://h/page?a=1&Box=In&c=new%20value");
  SetQueryParam("BOX", "Out", address);
  EXPECT_EQ(address, "http://h/page?a=1&BOX=Out&c=new%20value");
  SetQueryParam("a", "", address);
  EXPECT_EQ(address, "http://h/page?BOX=Out&c=new%20value");
  SetQueryParam("absent", "", address);
  EXPECT_EQ(address, "http://h/page?BOX=Out&c=new%20value");
  SetQueryParam("BOX", "", address);
  SetQueryParam("c", "", address);
  EXPECT_EQ(address, "http://h/page");
}

TEST(UrlText, EncodingKeepsOnlyAddressSafeCharacters) {
  EXPECT_EQ(EncodeUrlText("a b%c+d"), "a%20b%25c%2Bd");
  EXPECT_EQ(EncodeUrlText("!\"#$()*<>[]{|}"), "%21%22%23%24%28%29%2A%3C%3E%5B%5D%7B%7C%7D");
  EXPECT_EQ(EncodeUrlText("~/:@&=?,;'"), "~/:@&=?,;'");
  EXPECT_EQ(EncodeUrlText(std::string("\x01\x7F\xFF", 3)), "%01%7F%FF");

  EXPECT_EQ(DecodeUrlText("a+b%41%4a"), "a bAJ");
  // Malformed escapes stay as written.
  EXPECT_EQ(DecodeUrlText("100%"), "100%");
  EXPECT_EQ(DecodeUrlText("%4"), "%4");
  EXPECT_EQ(DecodeUrlText("%zz%41"), "%zzA");
  EXPECT_EQ(DecodeUrlText("%%41"), "%A");

  std::string every;
  for (int c = 0; c < 256; ++c) every += char(c);
  EXPECT_EQ(DecodeUrlText(EncodeUrlText(every)), every);
}

}  // namespace
