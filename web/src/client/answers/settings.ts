// What the program answers the settings screens.

/** `api_key_status`, from the credential store; the key itself never reaches the page. */
export interface ApiKeyStatus {
  saved: boolean;
  /** The key's last four characters. */
  ending: string | null;
  /** Whose key it is. */
  label: string | null;
}
