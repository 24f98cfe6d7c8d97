"use strict";
// What the last try came to, as the server's redirect put it.
const query = new URLSearchParams(location.search);
const problem = document.getElementById("problem");
if (query.has("wait"))
  problem.textContent = "Too many wrong passwords from your address: try again in " + query.get("wait") + " s.";
else if (query.has("wrong"))
  problem.textContent = "That name and password do not match.";
