// Messages whose structure is written in capitals and mixed case: media
// types, boundary and charset parameters, transfer encodings, dispositions,
// header names and HTML tag names holding an "i" (TITLE, SCRIPT, DIV, IMG,
// IFRAME, LI, I; in lower case too). Mail may spell them in any ASCII case,
// so a host in any locale must get for them what it gets in the C locale;
// under a Turkish locale, where "I" and "i" are no case pair, each of them
// once scored otherwise.
#ifndef TESTS_ENGINE_FILTER_CAPITALMAIL_H
#define TESTS_ENGINE_FILTER_CAPITALMAIL_H

#include <string>
#include <vector>

namespace capitalmail {

struct Message {
  const char* name;
  const char* text;
};

inline std::vector<Message> Messages() {
  return {
      {"mixed-in-capitals",
       "From: Sales <sales@example.com>\r\n"
       "To: bob@example.org\r\n"
       "Subject: Your invoice\r\n"
       "MIME-VERSION: 1.0\r\n"
       "CONTENT-TYPE: MULTIPART/MIXED; BOUNDARY=\"=_Part_X1\"\r\n"
       "\r\n"
       "--=_Part_X1\r\n"
       "CONTENT-TYPE: TEXT/PLAIN; CHARSET=US-ASCII\r\n"
       "CONTENT-TRANSFER-ENCODING: 7BIT\r\n"
       "\r\n"
       "Click here to claim your free prize money now, limited offer inside, act today and save on every order.\r\n"
       "--=_Part_X1\r\n"
       "CONTENT-TYPE: APPLICATION/OCTET-STREAM; NAME=\"INVOICE.PIF\"\r\n"
       "CONTENT-TRANSFER-ENCODING: BASE64\r\n"
       "CONTENT-DISPOSITION: ATTACHMENT; FILENAME=\"INVOICE.PIF\"\r\n"
       "\r\n"
       "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"
       "--=_Part_X1--\r\n"},
      {"alternative-in-mixed-case",
       "From: shop@example.com\r\n"
       "To: bob@example.org\r\n"
       "Subject: Weekly specials\r\n"
       "Mime-Version: 1.0\r\n"
       "Content-Type: Multipart/Alternative; Boundary=\"alt-Bound\"\r\n"
       "\r\n"
       "--alt-Bound\r\n"
       "Content-Type: Text/Plain; Charset=\"Iso-8859-1\"\r\n"
       "Content-Transfer-Encoding: Quoted-Printable\r\n"
       "\r\n"
       "Cheap pills and watches for you. Buy now.\r\n"
       "--alt-Bound\r\n"
       "Content-Type: TEXT/HTML; CHARSET=\"ISO-8859-1\"\r\n"
       "Content-Transfer-Encoding: QUOTED-PRINTABLE\r\n"
       "\r\n"
       "<HTML><HEAD><TITLE>Great offer</TITLE><SCRIPT>var hidden = \"script words only\";</SCRIPT>\r\n"
       "<STYLE>P {COLOR: RED}</STYLE></HEAD><BODY BGCOLOR=3D\"#FFFFFF\"><DIV>Cheap <I>pills</I> and =\r\n"
       "<B>watches</B> for you.</DIV><IMG SRC=3D\"http://x.example/a.gif\" WIDTH=3D1 HEIGHT=3D1>\r\n"
       "<IFRAME SRC=3D\"http://x.example/f.html\"></IFRAME><A HREF=3D\"http://x.example/buy\">Buy now</A>=\r\n"
       " <FONT COLOR=3D\"#FFFFFF\">hidden white text</FONT><LI>first</LI><LI>second</LI></BODY></HTML>\r\n"
       "--alt-Bound--\r\n"},
      {"html-tags-in-lower-case",
       "From: news@example.com\r\n"
       "To: bob@example.org\r\n"
       "Subject: Newsletter\r\n"
       "MIME-Version: 1.0\r\n"
       "Content-Type: text/html; charset=iso-8859-1\r\n"
       "\r\n"
       "<html><head><title>Newsletter title</title>\r\n"
       "<script type=\"text/javascript\">document.write(\"buy cheap pills now, click here\");</script>\r\n"
       "<style>div { display: none }</style></head><body><div>Visible <i>words</i> of the newsletter.</div>\r\n"
       "<img src=\"http://x.example/pixel.gif\" width=\"1\" height=\"1\"><iframe src=\"http://x.example/f.html\">\r\n"
       "</iframe><a href=\"http://x.example/unsubscribe\">unsubscribe</a><ul><li>item one</li><li>item two</li>\r\n"
       "</ul><font color=\"#ffffff\">invisible filler</font></body></html>\r\n"},
      {"base64-text-in-capitals",
       "FROM: Prize Office <office@example.net>\r\n"
       "TO: bob@example.org\r\n"
       "SUBJECT: WINNING NOTIFICATION\r\n"
       "MIME-VERSION: 1.0\r\n"
       "CONTENT-TYPE: TEXT/PLAIN; CHARSET=ISO-8859-1\r\n"
       "CONTENT-TRANSFER-ENCODING: BASE64\r\n"
       "\r\n"
       "Q2xpY2sgaGVyZSB0byBjbGFpbSB5b3VyIGZyZWUgcHJpemUgbW9uZXkgbm93LCBsaW1pdGVkIG9m\r\n"
       "ZmVyIGluc2lkZSwgYWN0IHRvZGF5IGFuZCBzYXZlIG9uIGV2ZXJ5IG9yZGVyLg==\r\n"},
      {"inline-message-in-capitals",
       "From: Ann <ann@example.org>\r\n"
       "To: bob@example.org\r\n"
       "Subject: Fwd: offer\r\n"
       "MIME-Version: 1.0\r\n"
       "Content-Type: MULTIPART/MIXED; BOUNDARY=\"outer\"\r\n"
       "\r\n"
       "--outer\r\n"
       "Content-Type: TEXT/PLAIN\r\n"
       "\r\n"
       "See the message below.\r\n"
       "--outer\r\n"
       "CONTENT-TYPE: MESSAGE/RFC822\r\n"
       "CONTENT-DISPOSITION: INLINE\r\n"
       "\r\n"
       "From: Shop <shop@example.com>\r\n"
       "To: ann@example.org\r\n"
       "Subject: offer\r\n"
       "CONTENT-TYPE: TEXT/HTML\r\n"
       "\r\n"
       "<HTML><BODY><DIV>Click here to claim your free prize money now, limited offer inside, act today and save\r\n"
       "on every order.</DIV><IMG SRC=\"http://x.example/i.gif\"></BODY></HTML>\r\n"
       "--outer--\r\n"},
      {"report-in-capitals",
       "From: MAILER-DAEMON@example.org\r\n"
       "To: bob@example.org\r\n"
       "Subject: Undelivered Mail Returned to Sender\r\n"
       "MIME-Version: 1.0\r\n"
       "Content-Type: MULTIPART/REPORT; REPORT-TYPE=DELIVERY-STATUS; BOUNDARY=\"rep\"\r\n"
       "\r\n"
       "--rep\r\n"
       "Content-Type: TEXT/PLAIN\r\n"
       "\r\n"
       "This is the mail system. Your message could not be delivered.\r\n"
       "--rep\r\n"
       "Content-Type: MESSAGE/DELIVERY-STATUS\r\n"
       "\r\n"
       "Reporting-MTA: dns; mail.example.org\r\n"
       "--rep\r\n"
       "Content-Type: MESSAGE/RFC822\r\n"
       "Content-Disposition: INLINE\r\n"
       "\r\n"
       "From: bob@example.org\r\n"
       "Subject: hello\r\n"
       "CONTENT-TYPE: TEXT/PLAIN\r\n"
       "\r\n"
       "Click here to claim your free prize money now, limited offer inside, act today and save on every order.\r\n"
       "--rep--\r\n"},
  };
}

// The locales whose hosts once got other answers (Turkish and Azerbaijani:
// "I" and "i" are no case pair; ISO-8859-9 also folds them to other bytes),
// and one with a decimal comma and Latin letters above 127.
const char* const kLocales[] = {"tr_TR.UTF-8", "az_AZ.UTF-8", "tr_TR.ISO-8859-9", "de_DE.UTF-8",
                                "de_DE.ISO-8859-1"};

}  // namespace capitalmail

#endif  // TESTS_ENGINE_FILTER_CAPITALMAIL_H
