// Addresses the page uses. They must agree with what the program's openers accept.
export const SUPPORT_ADDRESS = "support@querbalt.com";
export const MAKER_SITE = "https://mavikord.querbalt.com";
export const DOWNLOAD_PAGE = "https://releases.querbalt.com/mavikord/";

export function suggestUrl(version: string | null): string {
  return version ? `${MAKER_SITE}/suggest?v=${encodeURIComponent(version)}` : `${MAKER_SITE}/suggest`;
}
