// The gateway's user record as the native side returns it: all twelve members, absent values null.
export interface UserProfile {
  id: number
  username: string
  display_name: string | null
  email: string | null
  role: number | null
  group: string | null
  quota: number | null
  used_quota: number | null
  request_count: number | null
  aff_quota: number | null
  aff_history_quota: number | null
  aff_count: number | null
}

export interface LoginResult {
  token: string
  user: UserProfile
}

// The session triple every gateway command takes.
export interface ApiSession {
  apiBaseUrl: string
  token: string
  userId: number
}
